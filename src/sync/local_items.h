#pragma once
// What this device syncs: accounts (connection settings only), signatures,
// the synced preferences, the user's category decisions and per-sender
// categories. No password, token, identity, device-only preference or other
// setting ever becomes an item. A Google account's own decisions stay here.

#include <string>
#include <unordered_set>
#include <vector>

#include "core/result.h"
#include "json/value.h"
#include "storage/db.h"

namespace velta::sync {

struct SyncItem {
    std::string collection;
    std::string id;
    json::Value data;

    bool operator==(const SyncItem&) const = default;
};

// Examples of other than Google accounts kept and synced, newest first.
inline constexpr std::int64_t kSyncedExamplesLimit = 5000;

// Once per database: per-sender categories of unknown origin become 'sync'.
Result<> ensure_sender_origins_v1(storage::Db& db);

// Per account (oldest first) its signatures then itself; the preferences;
// the examples (older ones beyond the limit are deleted); the senders.
Result<std::vector<SyncItem>> sync_collect_items(storage::Db& db);

// Every item key present here, also those the collection leaves out, so
// that they are never pushed as deletions.
Result<std::unordered_set<std::string>> sync_local_item_keys(storage::Db& db);

}  // namespace velta::sync
