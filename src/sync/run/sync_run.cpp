/*
 * Runs one sync pass at a time: it opens the database, the directory configuration and the keys,
 * exchanges items with the service, then records how the run ended. The State loaded from the
 * database says what the service is known to hold; pull and push update it in memory and save it
 * after each page or batch, so a later failure keeps the progress made. The SyncReport gathers
 * what changed, and account watchers, stored secrets and the "sync:changed" event follow from it
 * even when the exchange failed partway.
 */
#include "sync/run/sync_run.h"

#include <fmt/format.h>

#include <map>
#include <unordered_set>

#include "accounts/account_removal.h"
#include "app/account_change_locks.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "core/credential_store.h"
#include "core/log.h"
#include "json/convert.h"
#include "platform/context/deployment.h"
#include "records/sync_helpers.h"
#include "storage/blocking_job.h"
#include "storage/db/accounts.h"
#include "storage/db/settings.h"
#include "sync/content_hash.h"
#include "sync/local_items.h"
#include "sync/run/apply_item.h"
#include "sync/run/sealed_element.h"
#include "sync/run/sync_keys.h"
#include "sync/sync_state.h"
#include "sync_service/sync_reset.h"
#include "veltatransfer/directory/directory_read.h"

namespace velta::sync {

namespace {

// Every store step of the run is a job on `pool`: the store is one
// connection, and a runtime thread waiting for it blocks everyone's tasks.
struct SyncRunContext {
    std::shared_ptr<storage::Db> db;
    std::shared_ptr<CredentialStore> store;
    BlockingExecutor pool;
    veltatransfer::DirectoryContext ctx;
    veltatransfer::DirectoryConfig config;
};

Task<Result<SyncRunContext>> open_sync_context(app::AppHandle& app, app::AppState& state,
                                               std::shared_ptr<storage::Db> db) {
    // The configuration starts empty and is filled in below, because loading it reads the database
    // and the credential store and so has to run on the pool.
    SyncRunContext run{std::move(db), state.credentials(), app.blocking(), {}, {}};
    run.ctx.builtin_directory_base = "https://" + std::string(platform::deployment::kDirectoryHost);
    run.ctx.clock = &app.clock();
    auto job = [db = run.db, store = state.credentials(),
                builtin = run.ctx.builtin_directory_base]() -> Result<veltatransfer::DirectoryConfig> {
        if (!store) return no_credential_store();
        return veltatransfer::DirectoryConfig::load(*db, *store, builtin);
    };
    auto loading = storage::run_blocking_job(app.blocking(), std::move(job));
    auto loaded = co_await std::move(loading);
    if (!loaded.ok()) co_return loaded.error();
    run.config = std::move(loaded).value();
    // The state's HTTP client is optional; without one the context keeps its default.
    if (state.http()) run.ctx.http = *state.http();
    co_return run;
}

// Asks for pages starting at state.since until the service has no more. Each page is applied and
// its new mark saved in one pool job.
Task<Result<>> sync_pull(SyncRunContext& run, const SyncKeys& keys, State& state, SyncReport& report,
                         std::atomic<bool>& retrain) {
    const http::Client client = veltatransfer::directory_http_client(run.ctx);
    for (;;) {
        auto request = veltatransfer::directory_request(
            "GET", run.config.api_base_url() + "/v1/sync?since=" + std::to_string(state.since), run.config.session_token);
        auto sending = veltatransfer::directory_send(run.ctx, client, std::move(request));
        auto sent = co_await std::move(sending);
        if (!sent.ok()) co_return sent.failure().error();
        auto page = veltatransfer::directory_read_json<SyncPage>(*sent);
        if (!page.ok()) co_return page.failure().error();
        sort_pulled_sync_items(page->items);
        // The job takes references to locals of this coroutine, which stay alive because the job
        // is awaited before the loop goes on.
        auto job = [&run, &keys, &state, &report, &retrain, &page]() -> Result<> {
            KnownItemIds ids(state);
            for (const auto& item : page->items) {
                // An item that fails ends the job before the save, so the stored mark stays at the
                // previous page and the next run asks for this page again.
                VELTA_TRY(sync_apply_remote_item(*run.db, *run.store, keys, state, ids, item, report, retrain));
                state.since = std::max(state.since, item.version);
            }
            // The page's own version counts only on the last page. With items 5 and 7, a page
            // version of 20 and more to come, the next request says since=7; jumping to 20 would
            // skip the items between. On the last page the mark does move to 20.
            if (!page->more) state.since = std::max(state.since, page->version);
            return sync_state_save(*run.db, state);
        };
        auto applying = storage::run_blocking_job(run.pool, std::move(job));
        if (auto applied = co_await std::move(applying); !applied.ok()) co_return applied.error();
        // An empty page also ends the loop, even if it announces more: the mark has not moved, so
        // the same request would be repeated without end.
        if (!page->more || page->items.empty()) co_return ok();
    }
}

// The changed items sealed, then the deletions of what is gone here.
Result<std::vector<PendingSyncChange>> pending_changes(storage::Db& db, const SyncKeys& keys, const State& state) {
    VELTA_ASSIGN_OR_RETURN(auto items, sync_collect_items(db));
    std::vector<PendingSyncChange> changes;
    // Holds the key of each collected item, unchanged ones included, so that the deletion pass
    // below does not take them for gone.
    std::unordered_set<std::string> seen;
    for (const auto& item : items) {
        std::string key = sync_item_key(item.collection, item.id);
        seen.insert(key);
        std::string hash = sync_content_hash(item.data);
        // An item whose content hash equals the one remembered from the last exchange is not sent
        // again.
        if (auto known = state.items.find(key); known != state.items.end() && known->second.hash == hash) continue;
        // The collection and id are sealed with the data, because the receiver has to check that
        // the opened text is the element its id claims.
        const std::string plain = json::to_text(Plain{item.collection, item.id, item.data});
        VELTA_ASSIGN_OR_RETURN(
            auto sealed,
            sync_seal_element(keys, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size())));
        // The hash travels with the change so that sync_push can remember it once the service has
        // accepted the item.
        changes.push_back({std::move(key), item.collection, sync_element_id(keys, item.collection, item.id),
                           std::move(sealed), std::move(hash)});
    }
    VELTA_ASSIGN_OR_RETURN(auto local, sync_local_item_keys(db));
    for (const auto& [key, known] : state.items) {
        // A deletion needs both tests: an item that was not collected but still has a local key is
        // left alone on the service.
        if (seen.contains(key) || local.contains(key)) continue;
        const auto slash = key.find('/');
        // No ciphertext marks a deletion. The collection is the part of the key before the first
        // slash, "a" for "a/b", and the item id is the one remembered, not derived again.
        changes.push_back({key, slash == std::string::npos ? key : key.substr(0, slash), known.item_id, std::nullopt,
                           std::nullopt});
    }
    return changes;
}

Task<Result<>> sync_push(SyncRunContext& run, State& state, SyncReport& report,
                         const std::vector<PendingSyncChange>& changes) {
    const http::Client client = veltatransfer::directory_http_client(run.ctx);
    // The last batch may be short: five changes in batches of two would go out as 0-1, 2-3 and 4.
    for (std::size_t start = 0; start < changes.size(); start += kSyncPushBatch) {
        const std::size_t end = std::min(changes.size(), start + kSyncPushBatch);
        const std::vector<PendingSyncChange> batch(changes.begin() + static_cast<std::ptrdiff_t>(start),
                                                   changes.begin() + static_cast<std::ptrdiff_t>(end));
        json::Object body;
        body.insert_or_assign("items", json::to_value(sync_push_items_for_batch(batch)));
        auto request = veltatransfer::directory_request("POST", run.config.api_base_url() + "/v1/sync",
                                                        run.config.session_token, json::Value(std::move(body)));
        auto sending = veltatransfer::directory_send(run.ctx, client, std::move(request));
        auto sent = co_await std::move(sending);
        if (!sent.ok()) co_return sent.failure().error();
        auto pushed = veltatransfer::directory_read_json<SyncPushed>(*sent);
        if (!pushed.ok()) co_return pushed.failure().error();
        std::map<std::string, std::int64_t> versions;
        for (const auto& item : pushed->items) versions[item.item_id] = item.version;
        for (const auto& change : batch) {
            // Once the service has accepted a deletion the item is forgotten, otherwise
            // pending_changes would send it again on the next run.
            if (!change.ciphertext) {
                state.items.erase(change.key);
                continue;
            }
            const auto v = versions.find(change.item_id);
            // The hash is set whenever there is a ciphertext, as pending_changes fills both
            // together. An item the reply does not list is remembered with version 0.
            state.items[change.key] = Known{change.item_id, *change.hash, v == versions.end() ? 0 : v->second};
        }
        report.pushed += static_cast<std::int64_t>(batch.size());
        // Saved after each batch, so if a later one fails, the items already accepted match their
        // hash next time and are not sent again. The count above includes deletions.
        auto saving = storage::run_blocking_job(run.pool, [&run, &state] { return sync_state_save(*run.db, state); });
        if (auto saved = co_await std::move(saving); !saved.ok()) co_return saved.error();
    }
    co_return ok();
}

// The steps after the keys: state, push, pull, each failure returned.
Task<Result<>> sync_exchange(SyncRunContext& run, const SyncKeys& keys, SyncReport& report,
                             std::atomic<bool>& retrain) {
    // A store not emptied after the account key was replaced is emptied
    // first: nothing is pushed beside items sealed under the old key.
    auto asking = run_blocking(run.pool, [db = run.db] { return sync_reset_is_pending(*db); });
    const bool reset_pending = co_await std::move(asking);
    if (reset_pending) {
        auto resetting = sync_reset_request(run.ctx, run.config);
        auto reset = co_await std::move(resetting);
        if (!reset.ok()) co_return reset.failure().error();
        // The local side of the reset is finished only after the service has accepted the request;
        // a failed request ends the exchange before anything is pushed.
        auto finishing = storage::run_blocking_job(run.pool, [db = run.db] { return finish_sync_reset(*db); });
        if (auto finished = co_await std::move(finishing); !finished.ok()) co_return finished.error();
    }
    auto loading = storage::run_blocking_job(run.pool, [db = run.db] { return sync_state_load(*db); });
    auto loaded = co_await std::move(loading);
    if (!loaded.ok()) co_return loaded.error();
    State state = std::move(loaded).value();
    // What is remembered belongs to one key id. Under another key the state starts over from mark
    // 0 with no known items.
    const bool new_key = state.key_id != keys.key_id;
    if (new_key) {
        state = State{0, keys.key_id, {}};
        // This pull comes before the changes are collected, so that they are compared with what
        // the service already holds under this key and not with an empty state.
        auto first = sync_pull(run, keys, state, report, retrain);
        if (auto pulled = co_await std::move(first); !pulled.ok()) co_return pulled.error();
    }
    auto collecting =
        storage::run_blocking_job(run.pool, [&run, &keys, &state] { return pending_changes(*run.db, keys, state); });
    auto changes = co_await std::move(collecting);
    if (!changes.ok()) co_return changes.error();
    if (!changes->empty()) {
        auto pushing = sync_push(run, state, report, *changes);
        if (auto pushed = co_await std::move(pushing); !pushed.ok()) co_return pushed.error();
    }
    // sync_push does not move state.since, so this pull starts from the mark held before the push,
    // and items other devices wrote meanwhile are not jumped over.
    auto pulling = sync_pull(run, keys, state, report, retrain);
    co_return co_await std::move(pulling);
}

// The run's end in the store: its time, or its failure's text.
Result<> record_end(storage::Db& db, const Result<>& exchanged, std::int64_t now_unix) {
    // A failure leaves sync_last as it was, so it still gives the time of the last run that
    // succeeded.
    if (!exchanged.ok()) {
        VELTA_TRY(storage::db_set_setting(db, "sync_last_error", exchanged.error().text()));
        return ok();
    }
    VELTA_TRY(storage::db_set_setting(db, "sync_last", std::to_string(now_unix)));
    VELTA_TRY(storage::db_set_setting(db, "sync_last_error", ""));
    return ok();
}

// Each account under its change lock, as the commands do. A save here
// since the deletion was applied has given the account its row again: its
// watcher and secrets stay.
Task<void> follow_account_changes(app::AppHandle& app, app::AppState& state, std::shared_ptr<storage::Db> db,
                                  const SyncReport& report) {
    for (const auto& id : report.accounts_deleted) {
        auto changing = state.account_changes().lock(id);
        // Held until the end of this turn of the loop, so the row cannot be saved again by a
        // holder of the same lock between the check and the removal.
        AsyncMutex::Guard held = co_await std::move(changing);
        auto checking = storage::run_blocking_job(app.blocking(), [db, id] { return storage::db_get_account(*db, id); });
        auto row = co_await std::move(checking);
        // A failed read is treated like a row that exists: without proof that the account is gone,
        // nothing is stopped or removed.
        if (!row.ok() || *row) continue;
        auto stopping = state.stop_watcher(app, id);
        co_await std::move(stopping);
        if (const auto& store = state.credentials()) {
            auto job = [db, store, id]() { return accounts::remove_deleted_account_secrets(*db, *store, id); };
            // The result is dropped on purpose: a failure for one account does not keep the others
            // from being followed.
            auto removing = storage::run_blocking_job(app.blocking(), std::move(job));
            (void)co_await std::move(removing);
        }
    }
    for (const auto& id : report.accounts_changed) {
        auto changing = state.account_changes().lock(id);
        AsyncMutex::Guard held = co_await std::move(changing);
        // The row is read again under the lock, so the watcher restarts with the account as it is
        // now, and one removed meanwhile is passed over.
        auto reading = storage::run_blocking_job(app.blocking(), [db, id] { return storage::db_get_account(*db, id); });
        auto account = co_await std::move(reading);
        if (!account.ok() || !*account) continue;
        auto restarting = state.restart_watcher(app, std::move(**account));
        co_await std::move(restarting);
    }
}

}  // namespace

// One lock for the whole process, built on the first call.
AsyncMutex& sync_lock() {
    static AsyncMutex lock;
    return lock;
}

Task<Result<SyncOutcome>> sync_run(app::AppHandle& app, bool force) {
    // Held until the run returns, so a second call waits for the first and then does its own pass
    // on the state that one saved.
    auto guard = co_await sync_lock().lock();
    app::AppState* state = app.state();
    if (!state) co_return SyncOutcome(SyncSkipped{});
    auto waited = co_await state->startup()->wait_for_database_async();
    if (!waited.ok()) co_return waited.error();
    std::shared_ptr<storage::Db> db = std::move(waited).value();
    if (!force) {
        auto reading = storage::run_blocking_job(app.blocking(), [db] { return storage::db_get_setting(*db, "sync_enabled"); });
        auto enabled = co_await std::move(reading);
        // Only a setting that was read and means disabled skips the run; a failed read lets it go
        // on.
        if (enabled.ok() && !sync_enabled_from_setting(*enabled ? std::optional<std::string_view>(**enabled)
                                                                 : std::nullopt))
            co_return SyncOutcome(SyncSkipped{});
    }
    auto opening = open_sync_context(app, *state, db);
    auto opened = co_await std::move(opening);
    if (!opened.ok()) co_return opened.error();
    SyncRunContext run = std::move(opened).value();
    if (!run.config.session_token) co_return SyncOutcome(SyncSkipped{});

    // The context and configuration are passed as copies, since the exchange below still uses
    // `run`.
    auto deriving = derive_account_sync_keys(db, app.blocking(), run.ctx, run.config);
    auto derived = co_await std::move(deriving);
    // A missing key is a skip, not a failure: no error text is recorded for it.
    if (derived.ok() && std::holds_alternative<SyncUnavailable>(*derived)) co_return SyncOutcome(SyncSkipped{});
    SyncReport report;
    Result<> exchanged = ok();
    if (!derived.ok()) {
        // A key failure takes the place of the exchange's result, so it is recorded and returned
        // the same way.
        exchanged = derived.error();
    } else {
        auto exchanging = sync_exchange(run, std::get<SyncKeys>(*derived), report, state->retrain_pending());
        exchanged = co_await std::move(exchanging);
    }
    auto recording = storage::run_blocking_job(
        app.blocking(), [db, &exchanged, now = app.clock().unix_seconds()] { return record_end(*db, exchanged, now); });
    auto recorded = co_await std::move(recording);
    // Whatever failed after them, the pages applied have deleted or changed
    // their accounts: their watchers and secrets follow.
    auto following = follow_account_changes(app, *state, db, report);
    co_await std::move(following);
    // A run that only pushed sends no event, as nothing changed on this device.
    if (!report.accounts_changed.empty() || !report.accounts_deleted.empty() || report.signatures_changed ||
        report.prefs_changed)
        (void)app.emit("sync:changed", json::to_text(report));
    // Checked only now, so that a failed write of the outcome does not hold back the watchers or
    // the event. If both failed, this error is the one returned.
    if (!recorded.ok()) co_return recorded.error();
    if (!exchanged.ok()) co_return exchanged.error();
    co_return SyncOutcome(std::move(report));
}

}  // namespace velta::sync
