#pragma once
// Applying one item pulled from the sync service to the local database.
// The service can withhold, replay or delete items but cannot read or forge
// them: an item is applied only when it opens under our keys, names the
// element its id stands for, and is newer than what this device knows.

#include <atomic>
#include <string>
#include <unordered_map>

#include "core/credential_store.h"
#include "core/result.h"
#include "records/sync.h"
#include "storage/db.h"
#include "sync/run/sync_keys.h"

namespace velta::sync {

// Element id -> item key of a state, kept beside it while a page is applied
// so that finding an item's local key is not a walk over every known item.
class KnownItemIds {
public:
    explicit KnownItemIds(const State& state);
    const std::string* find(const std::string& item_id) const;
    void set(const State& state, const std::string& key, const std::string& item_id);
    void erase(const std::string& item_id) { by_id_.erase(item_id); }

private:
    std::unordered_map<std::string, std::string> by_id_;
};

// `retrain` is the category model's retrain flag, raised when a decision
// changes. State, index and report are updated in place. An account's
// change goes through its owner (accounts/account_arrivals.h), which may
// remove the secrets saved here for servers it no longer has.
Result<> sync_apply_remote_item(storage::Db& db, CredentialStore& store, const SyncKeys& keys, State& state,
                                KnownItemIds& ids, const SyncItemOut& item, SyncReport& report,
                                std::atomic<bool>& retrain);

}  // namespace velta::sync
