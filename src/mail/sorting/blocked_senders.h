#pragma once
// Blocked senders: one address, or a whole domain with its subdomains.
// The rules of an entry, matching a sender, and the sweep that moves mail
// already in INBOX from blocked senders into the account's spam folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/cancel_token.h"
#include "core/result.h"
#include "core/runtime.h"
#include "json/value.h"
#include "mail/imap/session.h"
#include "records/account.h"
#include "storage/db.h"

namespace velta::search {

inline constexpr std::size_t kSweepWindow = 500;  // highest INBOX UIDs looked at per sweep

// "local@domain" or "@domain", lower-cased; none for an invalid text.
std::optional<std::string> normalize_blocked_entry(std::string_view text);
// "blockedSenders" of the preferences, normalised, sorted, without duplicates.
std::vector<std::string> blocked_senders_from_prefs(const json::Value& prefs);
// Adds the valid entries among `texts` to the stored list and answers the
// new list; the read and the write of the preferences are one transaction.
Result<std::vector<std::string>> add_blocked_senders(storage::Db& db, const std::vector<std::string>& texts);
bool is_sender_blocked(const std::vector<std::string>& entries, std::string_view sender);
// The first cached folder whose role is spam.
std::optional<std::string> find_spam_folder(storage::Db& db, std::string_view account_id);

// On a session with INBOX selected: the UIDs moved, in the order given; a
// refused one is logged and skipped.
Task<std::vector<std::uint32_t>> move_blocked_message(imap::ImapSession& s, std::vector<std::uint32_t> uids,
                                                      std::string target);

// On a session with INBOX selected: the number of messages moved to the
// spam folder (their cache rows dropped). Never fails. A watcher's sweep
// drops no row once `stop` is raised.
Task<std::size_t> sweep_blocked_senders(imap::ImapSession& s, std::shared_ptr<storage::Db> db,
                                        BlockingExecutor blocking, const Account& account,
                                        std::vector<std::string> entries,
                                        std::optional<CancelToken> stop = std::nullopt);

}  // namespace velta::search
