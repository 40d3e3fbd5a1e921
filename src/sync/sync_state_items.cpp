/*
 * Looks an item up directly in the JSON of the stored sync state, without building a State from
 * it.
 */
#include "sync/sync_state_items.h"

#include <string>

#include "json/parse.h"
#include "storage/db/settings.h"

namespace velta::sync {

Result<bool> sync_state_contains(storage::Db& db, std::string_view collection, std::string_view id) {
    VELTA_ASSIGN_OR_RETURN(auto stored, storage::db_get_setting(db, "sync_state"));
    if (!stored || stored->empty()) return false;
    auto state = json::parse(*stored);
    if (!state.ok() || !state->is_object()) return false;
    const json::Value* items = state->find("items");
    if (!items || !items->is_object()) return false;
    // Must match the form sync_item_key writes, or listed items would not be found.
    std::string key(collection);
    key += '/';
    key += id;
    return items->find(key) != nullptr;
}

}  // namespace velta::sync
