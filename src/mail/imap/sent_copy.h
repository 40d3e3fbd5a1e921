#pragma once
// Keeping a copy of a sent message in the account's Sent folder.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "mail/imap/response.h"
#include "mail/session/login_secret.h"
#include "mail/tls/connection_context.h"
#include "records/account.h"
#include "records/outgoing.h"

namespace velta::imap {

inline constexpr std::chrono::seconds kSentCopyLimit{20};

bool provider_saves_sent_copy(const Account& account);
// Entries without \Noselect (anywhere among the attributes), in order, each
// with whether it carries \Sent.
std::vector<std::pair<std::string, bool>> sent_folder_candidates(const std::vector<ListEntry>& listed);
std::optional<std::string> message_id_search_query(std::string_view message_id);

// Never fails: every failure is `failed`, logged.
Task<SentCopyOutcome> imap_copy_to_sent(const tls::ConnectionContext& ctx, const Account& account,
                                        const LoginSecret& secret, std::string message_id, std::string raw);
Task<Result<SentCopyOutcome>> append_to_sent_folder(const tls::ConnectionContext& ctx, const Account& account,
                                                    const LoginSecret& secret, std::string message_id,
                                                    std::string raw);

}  // namespace velta::imap
