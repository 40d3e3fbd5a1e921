/*
 * Loads and saves the sync state as text in one setting, and answers whether it lists an item.
 * Lookups go through sync_state_load and build their key with sync_item_key.
 */
#include "sync/sync_state.h"

#include <string>

#include "storage/db/settings.h"

namespace velta::sync {

Result<State> sync_state_load(storage::Db& db) {
    VELTA_ASSIGN_OR_RETURN(auto stored, storage::db_get_setting(db, kSyncStateSetting));
    if (!stored) return State{};
    auto state = deserialize_state(*stored);
    if (!state.ok()) return State{};
    return std::move(state).value();
}

Result<> sync_state_save(storage::Db& db, const State& state) {
    VELTA_TRY(storage::db_set_setting(db, kSyncStateSetting, serialize_state(state)));
    return ok();
}

std::string sync_item_key(std::string_view collection, std::string_view id) {
    std::string key;
    // The extra 1 is the separator: "notes" and "42" give the 8 characters "notes/42".
    key.reserve(collection.size() + 1 + id.size());
    key.append(collection).append("/").append(id);
    return key;
}

Result<bool> sync_state_contains(storage::Db& db, std::string_view collection, std::string_view id) {
    auto state = sync_state_load(db);
    // A database error also answers false here, although sync_state_load reports it.
    if (!state.ok()) return false;
    return state->items.contains(sync_item_key(collection, id));
}

}  // namespace velta::sync
