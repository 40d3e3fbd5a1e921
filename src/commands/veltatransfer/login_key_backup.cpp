/*
 * Runs the key backup work around a directory sign-in and a password change. After a sign-in it
 * first tries to derive the sync keys: success leads to a fresh upload, the unavailable case to a
 * restore from the stored backup. Results, errors included, are folded into a
 * DirectoryLoginOutcome, so the caller has no separate error path to handle. Database work goes to
 * the blocking pool, in jobs that own a database handle. The token refill and the export of sync
 * items stand apart from that flow.
 */
#include "commands/veltatransfer/login_key_backup.h"

#include "app/app_handle.h"
#include "commands/token_refill_start.h"
#include "core/ui_language.h"
#include "storage/blocking_job.h"
#include "storage/db/settings.h"
#include "sync/local_items.h"
#include "sync/login_outcome.h"
#include "sync/run/key_backup.h"
#include "sync/run/sync_keys.h"
#include "sync/sync_notify.h"
#include "sync/sync_state.h"
#include "veltatransfer/directory/key_backup.h"
#include "veltatransfer/envelope/key_envelope_jobs.h"
#include "veltatransfer/identity/identity_import.h"

namespace velta::commands {

namespace {

// The zero is the count of restored identities; only the Restored outcome carries a count from an
// import.
DirectoryLoginOutcome backup_error(std::string detail) {
    return DirectoryLoginOutcome{BackupOutcome::Error, 0, std::move(detail)};
}

std::string could_not_copy_text() {
    return std::string(localized("copie de la clé impossible", "could not copy the key", "Schlüsselkopie nicht möglich"));
}

std::string does_not_open_text() {
    return std::string(localized(
        "la copie de la clé ne s'ouvre pas avec ce mot de passe : recevez la clé depuis un autre appareil",
        "the key copy does not open with this password: receive the key from another device",
        "Die Schlüsselkopie lässt sich mit diesem Passwort nicht öffnen: Empfangen Sie den Schlüssel von einem anderen Gerät"));
}

// This device holds the account key: a fresh backup sealed with the password.
Task<DirectoryLoginOutcome> save_backup(app::AppHandle& app, const DirectoryCall& call, const SecretText& password) {
    auto building = sync::build_key_backup(call.db, app.blocking(), call.ctx, call.config, std::string(password.view()));
    auto backup = co_await std::move(building);
    // A build that failed and a build that yielded no backup end alike, with the same general
    // text. Nothing is uploaded in either case.
    if (!backup.ok() || !*backup) co_return backup_error(could_not_copy_text());
    auto uploading = veltatransfer::directory_put_key_backup(call.ctx, call.config, password.view(), **backup);
    auto uploaded = co_await std::move(uploading);
    // Here the directory's own message becomes the detail, unlike the build step above with its
    // fixed text.
    if (!uploaded.ok()) co_return backup_error(uploaded.failure().message);
    co_return DirectoryLoginOutcome{BackupOutcome::Saved, 0, std::nullopt};
}

// It does not: the stored backup opened with the password, its identities kept.
Task<DirectoryLoginOutcome> restore_backup(app::AppHandle& app, const DirectoryCall& call, const SecretText& password) {
    // The account id is read first because the envelope is opened with it as well as with the
    // password.
    auto reading = storage::run_blocking_job(app.blocking(), [db = call.db]() {
        return storage::db_get_setting(*db, sync::kDirectoryAccountIdSetting);
    });
    auto id = co_await std::move(reading);
    // A read error, a missing id and an empty id all give the default outcome and not an error,
    // and the directory is not asked for a backup.
    if (!id.ok() || !*id || (*id)->empty()) co_return DirectoryLoginOutcome{};
    auto fetching = veltatransfer::directory_get_key_backup(call.ctx, call.config);
    auto stored = co_await std::move(fetching);
    if (!stored.ok()) co_return backup_error(stored.failure().message);
    // A request that worked but found no backup is not an error either; only the failed request
    // above is reported as one.
    if (!*stored) co_return DirectoryLoginOutcome{};
    auto opening = transfer::key_envelope_open_job(app.blocking(), **stored, std::string(password.view()), **id);
    auto opened = co_await std::move(opening);
    // Two failures are kept apart: an error of the job itself gives its own text, while an empty
    // result means that the password does not open the copy and tells the user to receive the key
    // from another device.
    if (!opened.ok()) co_return backup_error(opened.error().text());
    if (!*opened) co_return backup_error(does_not_open_text());
    // The opened content is moved into the job, so the closure owns the bytes for as long as the
    // import reads them.
    auto importing = storage::run_blocking_job(app.blocking(), [db = call.db, content = std::move(**opened)]() {
        return transfer::import_identity_seeds(*db, content.bytes());
    });
    auto imported = co_await std::move(importing);
    if (!imported.ok()) co_return backup_error(imported.error().text());
    // The sync state is rewritten after the import and before the sync task is notified, so work
    // started by that notice finds the new value together with the imported identities.
    auto resetting = storage::run_blocking_job(app.blocking(), [db = call.db]() -> Result<Unit> {
        VELTA_TRY(storage::db_set_setting(*db, sync::kSyncStateSetting, ""));
        return Unit{};
    });
    auto reset = co_await std::move(resetting);
    if (!reset.ok()) co_return backup_error(reset.error().text());
    sync::notify_sync_task();
    // The import's result is the count shown to the user: two imported identities give Restored
    // with 2.
    co_return DirectoryLoginOutcome{BackupOutcome::Restored, *imported, std::nullopt};
}

}  // namespace

// The call and the password are taken by value and live in this coroutine's frame. The helpers
// take them by reference, which holds because each helper is awaited before this frame ends.
Task<DirectoryLoginOutcome> login_key_backup_step(app::AppHandle& app, DirectoryCall call, SecretText password) {
    auto deriving = sync::derive_account_sync_keys(call.db, app.blocking(), call.ctx, call.config);
    auto keys = co_await std::move(deriving);
    // A failed derivation stops here. It does not show whether the device holds the key, so
    // neither a save nor a restore is tried.
    if (!keys.ok()) co_return backup_error(keys.error().text());
    if (std::holds_alternative<sync::SyncKeys>(*keys)) {
        auto saving = save_backup(app, call, password);
        co_return co_await std::move(saving);
    }
    // The reason is copied out before the restore and joined to its outcome at the end, whether
    // the restore worked or not.
    std::string reason = std::get<sync::SyncUnavailable>(*keys).reason;
    auto restoring = restore_backup(app, call, password);
    auto outcome = co_await std::move(restoring);
    co_return sync::login_outcome_with_detail(std::move(outcome), std::move(reason));
}

// Both references must stay valid until the task is done, since they are used inside the
// coroutine. Nothing is uploaded here; the caller gets the sealed text.
Task<std::optional<std::string>> password_change_backup(app::AppHandle& app, const DirectoryCall& call,
                                                        const SecretText& password) {
    auto building = sync::build_key_backup(call.db, app.blocking(), call.ctx, call.config, std::string(password.view()));
    auto backup = co_await std::move(building);
    // A build error is turned into none, and a build that yielded no backup is none already, so
    // the caller cannot tell the two apart.
    if (!backup.ok()) co_return std::nullopt;
    co_return std::move(*backup);
}

void after_directory_login(app::AppHandle& app, std::shared_ptr<storage::Db> db) {
    // This only schedules the refill, handing over the database handle, and does not wait for it.
    schedule_token_refill(app, std::move(db), kSignInRefillLeast, kSignInRefillGreatest);
}

Task<Result<std::vector<Plain>>> export_sync_items(app::AppHandle& app, std::shared_ptr<storage::Db> db) {
    // The job copies the handle so the database stays open while it runs on the pool.
    auto collecting = storage::run_blocking_job(app.blocking(), [db]() -> Result<std::vector<Plain>> {
        VELTA_ASSIGN_OR_RETURN(auto items, sync::sync_collect_items(*db));
        std::vector<Plain> out;
        out.reserve(items.size());
        // The items are converted one by one in the order collected; their strings are moved,
        // since the collected list is dropped right after.
        for (auto& item : items) out.push_back(Plain{std::move(item.collection), std::move(item.id), std::move(item.data)});
        return out;
    });
    co_return co_await std::move(collecting);
}

}  // namespace velta::commands
