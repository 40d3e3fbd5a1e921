#pragma once
// What the watcher does with a batch of new INBOX mail besides storing it:
// the user's muted conversations (their unread mail may go to the archive),
// one desktop notification per conversation while the window is in the
// background, and the marker of the highest UID announced so far.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "mail/engine/engine_handle.h"
#include "records/account.h"
#include "records/message.h"
#include "storage/db.h"

namespace velta::mail {

using MutedSet = std::unordered_set<std::string>;

// Preference errors count as "nothing muted, nothing archived".
bool muted_archive_enabled(storage::Db& db);
MutedSet load_muted_threads(storage::Db& db);
bool muted_threads_contains(const MutedSet& muted, const EmailSummary& summary);

// One notification per conversation of unread ordinary mail that is not
// muted; none while the main window has focus.
void notify_new_mail(const EngineHandle& app, storage::Db& db, const Account& account,
                     const std::vector<EmailSummary>& summaries);

// "notified_uid:" + account id; only ever moves up.
std::string notified_uid_key(std::string_view account_id);
void notified_uid_marker(storage::Db& db, std::string_view account_id, std::uint32_t uid);

// A UID setting's value: decimal digits with an optional leading "+".
std::optional<std::uint32_t> parse_uid_setting(std::string_view text);

}  // namespace velta::mail
