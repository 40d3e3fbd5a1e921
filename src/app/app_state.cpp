/*
 * Builds the application state and exchanges each account's mail watcher. Most accessors only
 * reach into Parts; the logic sits in the restart and the stop, which share one path: clear the
 * account's sign-in mark, tell the live watch, take the account's turn, move the running watcher
 * to `ending` under the map's lock, then wait for its end with that lock released. A restart gives
 * up waiting after a bound and spawns the successor, while a stop waits for as long as it takes.
 * Both take the turn before the map's lock; the opposite order could deadlock against them.
 */
#include "app/app_state.h"

#include <unistd.h>

#include <system_error>

#include "app/account_change_locks.h"
#include "app/app_handle.h"
#include "app/app_state_options.h"
#include "app/startup_state.h"
#include "app/watcher_map.h"
#include "bridge/host_slot.h"
#include "core/async_mutex.h"
#include "core/serial_tasks.h"
#include "core/log.h"
#include "core/race.h"
#include "core/task_handle.h"
#include "mail/offline/folder_write_locks.h"
#include "mail/watch/live_watch_slot.h"
#include "mail/watch/nudge.h"
#include "mail/session/refresh_locks.h"
#include "notify/notifier.h"
#include "oauth/pending_logins.h"
#include "mail/tls/accepted_pins.h"
#include "mail/tls/shown_certificates.h"
#include "records/account.h"
#include "core/private_files.h"
#include "storage/open.h"
#include "storage/svg_render_gate.h"
#include "core/task_strand.h"
#include "veltatransfer/directory/verified_senders.h"
#include "veltatransfer/pairing/pairing_secrets.h"

namespace velta::app {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::app::state";

// Stops a watcher and marks `ended` once it has ended (also when the
// runtime drops the task at process end).
Task<void> stop_and_mark(TaskHandle handle, JoinHandle ended) {
    // Built before the wait because its destructor does the marking: that also runs when `stop`
    // throws or the suspended coroutine is destroyed, so whoever joins `ended` is not left
    // hanging.
    detail::MarkFinished finish{std::move(ended)};
    co_await handle.stop();
}

}  // namespace

// Destroyed in reverse order: the notifier before the slots and the waits,
// the indexer's task last.
struct AppState::Parts {
    AsyncMutex indexer_lock;
    std::optional<TaskHandle> indexer;
    bridge::BridgeHostSlot bridge_host;
    mail::NudgeRegistry nudges;
    std::shared_ptr<mail::FolderWriteLocks> folder_writes = std::make_shared<mail::FolderWriteLocks>();
    mail::LiveWatchSlot live_watch;
    std::shared_ptr<notify::Notifier> notifier;  // set before the state is managed, then fixed
    AppStateOptions options;
    oauth::PendingLogins pending_logins;
    tls::AcceptedPins accepted_pins;
    std::shared_ptr<tls::ShownCertificates> shown_certificates = std::make_shared<tls::ShownCertificates>();
    mail::RefreshLocks refresh_locks;
    AsyncMutex carddav_sources_lock;
    AccountChangeLocks account_changes;
    SerialTasks list_command_batches;
    storage::SvgRenderGate svg_renders;
    transfer::KeyTransferSecrets key_transfer_secrets;
    veltatransfer::VerifiedSenders verified_senders;
};

AppState::AppState(std::filesystem::path db_path, AppStateOptions options)
    : db_path_(std::move(db_path)),
      startup_(std::make_shared<StartupState>()),
      watchers_(std::make_shared<WatcherMap>()),
      parts_(std::make_unique<Parts>()) {
    // Parts is default-constructed first, then given its options, all before `create` hands the
    // state to anyone.
    parts_->options = std::move(options);
}

// Defined here because destroying the `unique_ptr` needs the complete type of Parts.
AppState::~AppState() = default;

// The start-up state itself is the gate; the caller shares its ownership.
std::shared_ptr<const mail::DatabaseGate> AppState::database_gate() const { return startup_; }

std::unique_ptr<AppState> AppState::create(const std::filesystem::path& data_dir) {
    return create(data_dir, AppStateOptions{});
}

// Parts is allocated once in the constructor, so the references these accessors return stay valid
// as long as the state does.
AsyncMutex& AppState::indexer_lock() { return parts_->indexer_lock; }
std::optional<TaskHandle>& AppState::indexer() { return parts_->indexer; }
const std::shared_ptr<notify::Notifier>& AppState::notifier() const { return parts_->notifier; }
// No lock guards this write, so it must come before another thread can call `notifier()`.
void AppState::install_notifier(std::shared_ptr<notify::Notifier> notifier) { parts_->notifier = std::move(notifier); }
bridge::BridgeHostSlot& AppState::bridge_host() { return parts_->bridge_host; }
mail::NudgeRegistry& AppState::nudges() { return parts_->nudges; }
const std::shared_ptr<mail::FolderWriteLocks>& AppState::folder_writes() const { return parts_->folder_writes; }
mail::LiveWatchSlot& AppState::live_watch() { return parts_->live_watch; }
const std::shared_ptr<CredentialStore>& AppState::credentials() const { return parts_->options.credentials; }
const std::optional<http::Environment>& AppState::http() const { return parts_->options.http; }
const std::shared_ptr<const oauth::OAuthEnvironment>& AppState::oauth() const { return parts_->options.oauth; }
std::chrono::milliseconds AppState::discovery_timeout() const { return parts_->options.discovery_timeout; }
const std::shared_ptr<const tls::TrustAnchors>& AppState::mail_trust() const { return parts_->options.mail_trust; }
const std::shared_ptr<const mail::TrustAnchors>& AppState::smime_trust() const { return parts_->options.smime_trust; }
const api::AvatarSource& AppState::avatar_source() const { return parts_->options.avatars; }
const api::RemoteImageSource& AppState::remote_image_source() const { return parts_->options.remote_images; }
storage::SvgRenderGate& AppState::svg_renders() { return parts_->svg_renders; }
oauth::PendingLogins& AppState::pending_logins() { return parts_->pending_logins; }
tls::AcceptedPins& AppState::accepted_pins() { return parts_->accepted_pins; }
const std::shared_ptr<tls::ShownCertificates>& AppState::shown_certificates() { return parts_->shown_certificates; }
AsyncMutex& AppState::carddav_sources_lock() { return parts_->carddav_sources_lock; }
AccountChangeLocks& AppState::account_changes() { return parts_->account_changes; }
SerialTasks& AppState::list_command_batches() { return parts_->list_command_batches; }
transfer::KeyTransferSecrets& AppState::key_transfer_secrets() { return parts_->key_transfer_secrets; }
veltatransfer::VerifiedSenders& AppState::verified_senders() { return parts_->verified_senders; }
mail::RefreshLocks& AppState::refresh_locks() { return parts_->refresh_locks; }
// When this is false, a restart still stops the old watcher but starts none.
bool AppState::can_spawn_watchers() const { return static_cast<bool>(parts_->options.spawn_watcher); }

std::unique_ptr<AppState> AppState::create(const std::filesystem::path& data_dir, AppStateOptions options) {
    // A failure shows again when the database opens.
    if (auto made = ensure_private_dir(data_dir); !made.ok())
        log::warn(kLog, "dossier de données {} non préparé : {}", data_dir.string(), made.error().text());
    // Plain `new`, since `make_unique` cannot reach the private constructor.
    std::unique_ptr<AppState> state(new AppState(data_dir / std::string(storage::kDatabaseFileName), std::move(options)));
    log::info(kLog, "état de l'app initialisé (process {}), base à ouvrir", ::getpid());
    return state;
}

// The set makes a repeated refusal of the same account harmless.
void AppState::add_reauth(const std::string& account_id) {
    std::lock_guard lock(reauth_mu_);
    reauth_.insert(account_id);
}

// An id that is not in the set is ignored, so restart and stop call this without checking first.
void AppState::remove_reauth(const std::string& account_id) {
    std::lock_guard lock(reauth_mu_);
    reauth_.erase(account_id);
}

// Returns a copy in id order, which the caller can walk without the lock.
std::vector<std::string> AppState::reauth_accounts() const {
    std::lock_guard lock(reauth_mu_);
    return {reauth_.begin(), reauth_.end()};
}

// Races the watcher's end against a sleep on the application's clock. With a bound of 2000 ms, a
// watcher that ends after 300 ms gives true; one still active at 2000 ms gives false and a
// warning.
Task<bool> AppState::wait_bounded(const AppHandle& app, JoinHandle join, std::string account_id) {
    if (join.finished()) co_return true;
    auto waiting = race(join.join(), app.clock().sleep_for(parts_->options.watcher_stop_bound));
    auto outcome = co_await std::move(waiting);
    // Index 1 is the sleep, the second argument of the race.
    if (outcome.index() == 1) {
        log::warn(kLog, "veille de {} encore active après {} ms : {}", account_id,
                  parts_->options.watcher_stop_bound.count(),
                  "la nouvelle démarre quand même");
        co_return false;
    }
    co_return true;
}

namespace {

// Under the map's lock: stops the account's running watcher, noting it as
// ending, and answers the joins of every watcher of the account still ending.
std::vector<JoinHandle> stop_running(WatcherMap& watchers, const AppHandle& app, const std::string& account_id) {
    std::vector<JoinHandle> ending;
    // Copied, not moved: the entry stays in the map until restart or stop clears it after the
    // wait.
    if (auto e = watchers.ending.find(account_id); e != watchers.ending.end()) ending.push_back(e->second);
    if (auto it = watchers.running.find(account_id); it != watchers.running.end()) {
        // Copies of this handle share one state: one goes to the stopping task, one to the map and
        // one to the caller, and the task's mark reaches them all.
        JoinHandle ended;
        // Detached because the caller holds the map's lock here; waiting for the stop in place
        // would block the other accounts too.
        spawn_detached(app.executor(), stop_and_mark(std::move(it->second), ended));
        watchers.running.erase(it);
        // May replace an earlier entry for the account, whose join is already in `ending`, so this
        // caller waits for both.
        watchers.ending.insert_or_assign(account_id, ended);
        ending.push_back(std::move(ended));
    }
    return ending;
}

}  // namespace

Task<void> AppState::restart_watcher(const AppHandle& app, Account account) {
    remove_reauth(account.id);  // released before the watchers lock is taken
    // A move ends the account's live watch too, without waiting for it.
    parts_->live_watch.account.change(account.id, account);
    // The local copy owns the map and its locks across the suspensions and, declared before the
    // guards, is destroyed after them.
    auto watchers = watchers_;
    std::shared_ptr<AsyncMutex> turn = watchers->turn(account.id);
    // Held to the end of the restart. Of two restarts at once, the second continues only when the
    // first has stored its watcher, and then finds and stops that one instead of starting a twin.
    auto my_turn = co_await turn->lock();
    std::vector<JoinHandle> ending;
    {
        auto guard = co_await watchers->lock.lock();
        ending = stop_running(*watchers, app, account.id);
    }
    // The answer of the bounded wait is not used: a timeout only moves on to the next join.
    // `stop_running` returns at most two, so the restart can wait up to twice the bound.
    for (const JoinHandle& join : ending) {
        auto waiting = wait_bounded(app, join, account.id);
        co_await std::move(waiting);
    }
    auto guard = co_await watchers->lock.lock();
    watchers->ending.erase(account.id);
    // Checked only after the old watcher was handled, so without a spawner the restart amounts to
    // a stop with a bounded wait.
    if (!parts_->options.spawn_watcher) co_return;
    // Spawned and stored under one hold of the map's lock, so no other holder of it finds the new
    // watcher running but unlisted.
    TaskHandle fresh = parts_->options.spawn_watcher(app, account);
    // In the account's turn nobody else can have inserted one; a displaced handle is discarded anyway.
    watchers->running.insert_or_assign(account.id, std::move(fresh));
}

Task<void> AppState::stop_watcher(const AppHandle& app, std::string account_id) {
    remove_reauth(account_id);
    parts_->live_watch.account.change(account_id, std::nullopt);
    auto watchers = watchers_;
    std::shared_ptr<AsyncMutex> turn = watchers->turn(account_id);
    // Kept until the return: a restart arriving during the stop waits here and spawns only after
    // the old watcher has ended.
    auto my_turn = co_await turn->lock();
    std::vector<JoinHandle> ending;
    {
        auto guard = co_await watchers->lock.lock();
        ending = stop_running(*watchers, app, account_id);
    }
    // Not bounded: nothing of a stopped watcher (the writes of the scans it
    // called included) may come after the stop. Every step of a watcher
    // ends on its stop; only a store write already under way is waited for.
    for (const JoinHandle& join : ending) co_await join.join();
    auto relock = co_await watchers->lock.lock();
    // Looked up again because the map's lock was released during the wait; an entry whose watcher
    // has not finished is kept for a later call to wait on.
    if (auto e = watchers->ending.find(account_id); e != watchers->ending.end() && e->second.finished())
        watchers->ending.erase(e);
}

}  // namespace velta::app
