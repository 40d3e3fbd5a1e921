#pragma once
// The unread badge of a folder without the mail that its list hides:
// unseen automatic mail in the cache and unseen automatic mail recorded
// outside it. Both sides use the list's own rules, so badge and list agree.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/folder.h"
#include "storage/db.h"

namespace velta::storage {

// Per folder, the cached unseen mails that the message list hides: those
// with a kind, less the delivery reports the list shows as ordinary mail
// (no recorded notice pointing at a cached sent message).
Result<std::map<std::string, std::uint32_t>> db_hidden_unread_counts(Db& db, std::string_view account_id);

// Lowers each folder's `unread` by its hidden cached and hidden uncached
// unseen mails, never below 0. An unreadable cache count leaves the list as
// it is; an unreadable uncached record counts as empty.
void subtract_hidden_unread(Db& db, std::string_view account_id, std::vector<Folder>& folders);
// The folder listing's name for the same step.
inline void cache_unread_counts(Db& db, std::string_view account_id, std::vector<Folder>& folders) {
    subtract_hidden_unread(db, account_id, folders);
}

}  // namespace velta::storage
