#pragma once
// Opening one message: from the cache when it holds the body, else from
// the server (and then marked read there); POP3 messages from the local
// store. The invitation extras and the receipt-sent mark are refreshed
// under short limits.

#include <chrono>
#include <string>
#include <utility>

#include "commands/mail_env.h"
#include "commands/message_args.h"
#include "records/message.h"

namespace velta::commands {

inline constexpr std::chrono::seconds kExtrasRefetchLimit{5};
inline constexpr std::chrono::seconds kReceiptCheckLimit{3};

// The local store's detail with the cache row's seen and flagged state.
Result<EmailDetail> local_message_detail(storage::Db& db, std::string_view account_id, std::string_view folder,
                                         std::uint32_t uid, const mail::DetailEnv& env);
// The cached (or local) detail, marked seen; true when it was unseen before.
Result<std::pair<EmailDetail, bool>> cached_message_detail(storage::Db& db, std::string_view account_id,
                                                           std::string_view folder, std::uint32_t uid,
                                                           const mail::DetailEnv& env);

// The server's copy, stored in the cache.
Task<Result<EmailDetail>> fetch_email_message(const MailEnv& env, const Account& account, const std::string& folder,
                                              std::uint32_t uid);
// Whether the server's copy carries $MDNSent (ASCII case ignored); read-only.
Task<Result<bool>> imap_fetch_flags(const MailEnv& env, const Account& account, const std::string& folder,
                                    std::uint32_t uid);

Task<Result<EmailDetail>> fetch_email_body(MailEnv env, MessageRef msg);

Task<void> fetch_email(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
