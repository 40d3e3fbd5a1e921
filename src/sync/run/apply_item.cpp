/*
 * Applies one pulled sync item to the local database and records it as known.
 * sync_apply_remote_item drops stale versions, handles deletions, then opens, parses and verifies
 * the element before a branch for its collection stores it. State maps a local key to the known
 * id, hash and version, while KnownItemIds gives the way back from id to key; the two must change
 * together. Database writes come before the recording, so an item whose write failed is not taken
 * for applied. The report and the retrain flag tell the caller what changed.
 */
#include "sync/run/apply_item.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "accounts/account_arrivals.h"
#include "accounts/account_id_check.h"
#include "accounts/account_removal.h"
#include "core/ascii_case.h"
#include "core/log.h"
#include "core/ui_language.h"
#include "json/convert.h"
#include "json/parse.h"
#include "prefs/prefs_store.h"
#include "records/account.h"
#include "records/outgoing.h"
#include "storage/category_rules_loader.h"
#include "storage/db/accounts.h"
#include "storage/db/categories.h"
#include "storage/db/model_examples.h"
#include "storage/db/settings.h"
#include "storage/db/signatures.h"
#include "sync/content_hash.h"
#include "sync/run/sealed_element.h"
#include "sync/sync_state.h"

namespace velta::sync {

namespace {

constexpr std::string_view kSyncLog = "velta_mails_lib::sync";

bool is_google(const Account& a) { return a.auth_method == AuthMethod::Oauth && a.provider == "google"; }

// Removes the local record behind a key. Preferences and unknown collections match no branch:
// nothing stored changes, yet the caller still forgets the item.
Result<> apply_remote_deletion(storage::Db& db, const std::string& local_key, SyncReport& report,
                               std::atomic<bool>& retrain) {
    // Split at the first slash only, so an id may contain slashes itself: signatures/a/b gives the
    // collection signatures and the id a/b.
    const auto slash = local_key.find('/');
    if (slash == std::string::npos) return ok();
    const std::string collection = local_key.substr(0, slash);
    const std::string id = local_key.substr(slash + 1);
    if (collection == "signatures") {
        VELTA_TRY(storage::db_delete_signature(db, id));
        report.signatures_changed = true;
    } else if (collection == "accounts") {
        // The run removes the secrets once the watcher is stopped; a run cut
        // short leaves them to the next start.
        VELTA_TRY(accounts::delete_account_rows(db, id));
        report.accounts_deleted.push_back(id);
    } else if (collection == "examples") {
        VELTA_ASSIGN_OR_RETURN(auto account_id, storage::db_model_example_account(db, id));
        if (account_id) {
            VELTA_ASSIGN_OR_RETURN(auto account, storage::db_get_account(db, *account_id));
            // A Google account's decisions follow Gmail, not other devices.
            if (account && is_google(*account)) return ok();
        }
        VELTA_TRY(storage::db_reset_user_categories_from_examples(db, id));
        report.model_changed = true;
        retrain.store(true);
    } else if (collection == "senders") {
        VELTA_TRY(storage::db_set_sender_category_sync(db, id, std::nullopt));
        report.model_changed = true;
        retrain.store(true);
    }
    return ok();
}

void record_known(State& state, KnownItemIds& ids, const std::string& key, const SyncItemOut& item, std::string hash) {
    // Must run before the assignment below: set looks up the key's previous item id in state,
    // which that assignment overwrites.
    ids.set(state, key, item.item_id);
    state.items[key] = Known{item.item_id, std::move(hash), item.version};
}

}  // namespace

KnownItemIds::KnownItemIds(const State& state) {
    // Walked in key order, the first key of an id is kept.
    for (const auto& [key, known] : state.items) by_id_.emplace(known.item_id, key);
}

const std::string* KnownItemIds::find(const std::string& item_id) const {
    auto it = by_id_.find(item_id);
    return it == by_id_.end() ? nullptr : &it->second;
}

void KnownItemIds::set(const State& state, const std::string& key, const std::string& item_id) {
    // When a key moves to a new item id, the old id is dropped so that it no longer leads to this
    // key.
    if (auto old = state.items.find(key); old != state.items.end() && old->second.item_id != item_id)
        by_id_.erase(old->second.item_id);
    by_id_[item_id] = key;
}

// Handles a single item. An error return is meant for the whole run, while an item that is merely
// unusable returns ok without being recorded, so the same version would be processed again if it
// came back.
Result<> sync_apply_remote_item(storage::Db& db, CredentialStore& store, const SyncKeys& keys, State& state,
                                KnownItemIds& ids, const SyncItemOut& item, SyncReport& report,
                                std::atomic<bool>& retrain) {
    const std::string* local_key = ids.find(item.item_id);
    // A replay of an older state under a new number, or our own push coming
    // back: nothing newer than what is known.
    if (local_key && item.version <= state.items.at(*local_key).version) return ok();
    if (item.deleted) {
        // A deletion of something never known here has nothing to remove.
        if (!local_key) return ok();
        // Copied because local_key points into the id map, and erasing the entry would leave the
        // pointer dangling.
        const std::string key = *local_key;
        // State is touched only after the database agreed; on an error the item stays known and
        // the deletion can be applied again.
        VELTA_TRY(apply_remote_deletion(db, key, report, retrain));
        state.items.erase(key);
        ids.erase(item.item_id);
        report.pulled += 1;
        return ok();
    }
    if (!item.ciphertext)
        return AppError::invalid(std::string(
            localized("élément de synchro sans contenu : synchro interrompue, rien n'est effacé",
                      "sync item without content: sync interrupted, nothing was deleted",
                      "Synchronisierungselement ohne Inhalt: Synchronisierung abgebrochen, nichts wurde gelöscht")));
    VELTA_ASSIGN_OR_RETURN(auto opened, sync_open_element(keys, *item.ciphertext));
    // Counted and passed over, so one element the keys do not open does not stop the others.
    if (!opened) {
        report.undecryptable += 1;
        return ok();
    }
    // A view into the opened buffer, without a copy; opened must stay alive while the text is
    // parsed.
    const std::string_view text(reinterpret_cast<const char*>(opened->bytes().data()), opened->size());
    auto plain = json::from_text<Plain>(text);
    if (!plain.ok())
        return AppError::parse(fmt::format(
            fmt::runtime(localized("élément de synchro : {}", "sync item: {}", "Synchronisierungselement: {}")),
            plain.error().inner()));
    // The element must be the one its id and collection claim.
    if (plain->collection != item.collection || sync_element_id(keys, plain->collection, plain->id) != item.item_id)
        return ok();
    const std::string key = sync_item_key(plain->collection, plain->id);
    std::string hash = sync_content_hash(plain->data);
    // Same data under a newer version or another item id: the record is brought up to date, but
    // nothing is written to the database, counted as pulled or flagged for retraining.
    if (auto known = state.items.find(key); known != state.items.end() && known->second.hash == hash) {
        record_known(state, ids, key, item, std::move(hash));
        return ok();
    }
    const std::string& collection = plain->collection;
    if (collection == "prefs") {
        VELTA_TRY(storage::db_set_setting(db, kPrefsSetting, json::to_text(plain->data)));
        // The rules travel inside the preferences; a failed re-evaluation
        // leaves the mail as it was.
        (void)storage::db_apply_category_rules(db, search::rules_from_prefs_json(plain->data));
        report.prefs_changed = true;
        record_known(state, ids, key, item, std::move(hash));
        report.pulled += 1;
    } else if (collection == "senders") {
        std::optional<std::string> category;
        // A missing category, or one that is not a string, is passed on as none, and the item is
        // still recorded.
        if (const json::Value* c = plain->data.find("category"); c && c->is_string()) category = c->as_string();
        VELTA_TRY(storage::db_set_sender_category_sync(db, plain->id, category));
        report.model_changed = true;
        retrain.store(true);
        record_known(state, ids, key, item, std::move(hash));
        report.pulled += 1;
    } else if (collection == "accounts") {
        auto account = json::from_value<Account>(plain->data);
        if (!account.ok()) return AppError::parse(account.error().inner());
        // A crafted item could carry another account's record under this id.
        if (account->id != plain->id) {
            log::warn(kSyncLog, "synchro : compte {} ignoré, identifiant incohérent", account->email);
            return ok();
        }
        // The id comes from another device, so it has to pass the local check before any row is
        // written under it.
        if (auto refused = accounts::check_account_id(account->id); !refused.ok()) {
            log::warn(kSyncLog, "synchro : compte {} ignoré : {}", account->email, refused.error().text());
            return ok();
        }
        VELTA_ASSIGN_OR_RETURN(auto locals, storage::db_list_accounts(db));
        for (const auto& local : locals) {
            if (local.id != account->id && ascii_iequals(local.email, account->email)) {
                log::warn(kSyncLog, "synchro : compte {} déjà présent ici sous un autre identifiant, ignoré",
                          account->email);
                return ok();
            }
        }
        VELTA_TRY(accounts::apply_account_from_elsewhere(db, store, *account));
        report.accounts_changed.push_back(account->id);
        record_known(state, ids, key, item, std::move(hash));
        report.pulled += 1;
    } else if (collection == "examples") {
        auto saved = storage::db_save_model_example(db, plain->id, plain->data);
        // A decision that cannot be saved is logged and skipped; for the other collections a
        // failed save ends the call with an error.
        if (!saved.ok()) {
            log::warn(kSyncLog, "synchro : décision de classement ignorée : {}", saved.error().text());
            return ok();
        }
        report.model_changed = true;
        retrain.store(true);
        record_known(state, ids, key, item, std::move(hash));
        report.pulled += 1;
    } else if (collection == "signatures") {
        auto signature = json::from_value<Signature>(plain->data);
        if (!signature.ok()) return AppError::parse(signature.error().inner());
        auto account = storage::db_get_account(db, signature->account_id);
        // A signature needs its account to be present here; without it the item is neither stored
        // nor recorded.
        if (!account.ok() || !*account) return ok();
        VELTA_TRY(storage::db_save_signature(db, *signature));
        report.signatures_changed = true;
        record_known(state, ids, key, item, std::move(hash));
        report.pulled += 1;
    } else {
        // Not recorded and not counted as pulled, so an unfamiliar collection leaves both the
        // database and state unchanged.
        log::warn(kSyncLog, "collection de synchro inconnue : {}", collection);
    }
    return ok();
}

}  // namespace velta::sync
