/*
 * Gathers the local records that take part in sync, either as full items with their JSON data or
 * as bare keys. sync_collect_items first settles sender origins, then reads accounts, signatures,
 * preferences, examples and senders in turn, and the first database error ends it.
 * sync_local_item_keys walks the same collections with fewer exclusions, so its set can hold keys
 * for which no item was collected.
 */
#include "sync/local_items.h"

#include <utility>

#include "json/convert.h"
#include "json/parse.h"
#include "prefs/prefs_store.h"
#include "records/account.h"
#include "storage/db/accounts.h"
#include "storage/db/categories.h"
#include "storage/db/model_examples.h"
#include "storage/db/settings.h"
#include "storage/db/signatures.h"
#include "sync/sync_state.h"

namespace velta::sync {

namespace {

constexpr std::string_view kSenderOriginsSetting = "sender_origins_v1";

bool is_google_account(const Account& a) { return a.auth_method == AuthMethod::Oauth && a.provider == "google"; }

std::vector<std::string> google_account_ids(const std::vector<Account>& accounts) {
    std::vector<std::string> ids;
    for (const auto& a : accounts)
        if (is_google_account(a)) ids.push_back(a.id);
    return ids;
}

}  // namespace

Result<> ensure_sender_origins_v1(storage::Db& db) {
    VELTA_ASSIGN_OR_RETURN(auto marker, storage::db_get_setting(db, kSenderOriginsSetting));
    if (marker) return ok();
    // The marker is written last: if marking the senders fails, the setting stays absent and the
    // next call tries again.
    VELTA_TRY(storage::db_mark_sender_origin_sync(db));
    VELTA_TRY(storage::db_set_setting(db, kSenderOriginsSetting, "1"));
    return ok();
}

Result<std::vector<SyncItem>> sync_collect_items(storage::Db& db) {
    VELTA_TRY(ensure_sender_origins_v1(db));
    VELTA_ASSIGN_OR_RETURN(auto accounts, storage::db_list_accounts(db));
    // These ids are the exclusion list for both the pruning and the reading of examples below.
    const std::vector<std::string> google = google_account_ids(accounts);
    std::vector<SyncItem> items;
    for (const auto& account : accounts) {
        VELTA_ASSIGN_OR_RETURN(auto signatures, storage::db_list_signatures(db, account.id));
        for (const auto& s : signatures) items.push_back({"signatures", s.id, json::to_value(s)});
        items.push_back({"accounts", account.id, json::to_value(account)});
    }
    VELTA_ASSIGN_OR_RETURN(auto prefs, storage::db_get_setting(db, kPrefsSetting));
    if (prefs) {
        // Preferences that do not parse are left out without failing the collection;
        // sync_local_item_keys still lists their key because it does not parse them.
        if (auto value = json::parse(*prefs); value.ok()) items.push_back({"prefs", "main", std::move(value).value()});
    }
    // Pruning comes before reading with the same limit and exclusions, so what is collected
    // matches what remains stored.
    VELTA_TRY(storage::db_prune_model_examples(db, kSyncedExamplesLimit, google));
    VELTA_ASSIGN_OR_RETURN(auto examples, storage::db_model_examples_outside(db, kSyncedExamplesLimit, google));
    for (auto& [id, data] : examples) items.push_back({"examples", std::move(id), std::move(data)});
    VELTA_ASSIGN_OR_RETURN(auto state, sync_state_load(db));
    // The sync state decides which Google examples go out: with examples a and b stored and only a
    // among the known items, a is added and b is held back.
    if (!google.empty()) {
        VELTA_ASSIGN_OR_RETURN(auto own, storage::db_examples_of_accounts(db, google));
        // A Google account's decision travels only when this device already
        // synced it (it was made here before the account followed Gmail).
        for (auto& [id, data] : own) {
            if (state.items.contains(sync_item_key("examples", id)))
                items.push_back({"examples", std::move(id), std::move(data)});
        }
    }
    VELTA_ASSIGN_OR_RETURN(auto senders, storage::db_non_gmail_sender_categories(db));
    for (auto& [sender, category] : senders) {
        // The item's data is an object with a single category member, the shape
        // sync_apply_remote_item reads back for senders.
        json::Object data;
        data.insert_or_assign("category", json::Value(std::move(category)));
        items.push_back({"senders", std::move(sender), json::Value(std::move(data))});
    }
    return items;
}

// Reads only and changes nothing, unlike the collection, which may mark senders and prune
// examples. Any failed read returns the error instead of a partial set, in which a present item
// would look deleted.
Result<std::unordered_set<std::string>> sync_local_item_keys(storage::Db& db) {
    std::unordered_set<std::string> keys;
    VELTA_ASSIGN_OR_RETURN(auto accounts, storage::db_list_accounts(db));
    for (const auto& account : accounts) {
        VELTA_ASSIGN_OR_RETURN(auto signatures, storage::db_list_signatures(db, account.id));
        for (const auto& s : signatures) keys.insert(sync_item_key("signatures", s.id));
        keys.insert(sync_item_key("accounts", account.id));
    }
    VELTA_ASSIGN_OR_RETURN(auto prefs, storage::db_get_setting(db, kPrefsSetting));
    if (prefs) keys.insert("prefs/main");
    // No Google exclusion and no limit here, so an example held back above still counts as
    // present.
    VELTA_ASSIGN_OR_RETURN(auto example_ids, storage::db_model_example_ids(db));
    for (const auto& id : example_ids) keys.insert(sync_item_key("examples", id));
    VELTA_ASSIGN_OR_RETURN(auto senders, storage::db_list_category_senders(db));
    for (const auto& sender : senders) keys.insert(sync_item_key("senders", sender));
    return keys;
}

}  // namespace velta::sync
