#pragma once
// The one application state: the database path and the start-up state, the
// per-account mail watchers, the embedding indexer's task, the accounts that
// must sign in again, the main window's focus, the new-mail notifier and the
// bridge host's session slot, the waits that the front end may cut short
// and the live watch. Created once by the setup
// hook and kept until the process ends.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/startup_state.h"
#include "bridge/host_slot.h"
#include "core/async.h"
#include "core/async_mutex.h"
#include "core/credential_store.h"
#include "core/result.h"
#include "core/task_handle.h"
#include "http/http_client.h"
#include "mail/folder_write_locks.h"
#include "mail/live_watch_slot.h"
#include "mail/session/refresh_locks.h"
#include "mail/nudge.h"
#include "mail/security/trust_anchors.h"
#include "mail/tls/trust_anchors.h"
#include "notify/notifier.h"
#include "oauth/pending_logins.h"
#include "oauth/token_requests.h"
#include "records/account.h"

namespace velta::app {

class AppHandle;

// Starts one account's mailbox watcher and answers its handle.
using WatcherSpawner = std::function<TaskHandle(const AppHandle& app, const Account& account)>;

// The running watcher of each account, and those still ending after a stop.
struct WatcherMap {
    AsyncMutex lock;
    std::map<std::string, TaskHandle> running;   // under `lock`
    std::map<std::string, JoinHandle> ending;    // under `lock`: stopped, not yet ended
};

struct AppStateOptions {
    WatcherSpawner spawn_watcher;  // none until the mailbox watcher exists
    // How long a restart waits for the account's previous watcher to end.
    std::chrono::milliseconds watcher_stop_bound{10000};
    // Where account secrets live; none: every secret operation fails with the keyring kind.
    std::shared_ptr<CredentialStore> credentials;
    // The HTTP environment of the back end's clients and the OAuth token
    // endpoints; none: the setup builds them on the runtime.
    std::optional<http::Environment> http;
    std::shared_ptr<const oauth::OAuthEnvironment> oauth;
    // The time limit of one server discovery request.
    std::chrono::milliseconds discovery_timeout{35000};
    // The roots mail sessions trust; none: the system's.
    std::shared_ptr<const tls::TrustAnchors> mail_trust;
    // The roots S/MIME signatures in mail are validated against; none: the
    // built-in ones. Only tests hand in others (their own CA).
    std::shared_ptr<const mail::TrustAnchors> smime_trust;
};

class AppState {
public:
    // Creates the data directory (a failure is ignored) and logs the state line.
    static std::unique_ptr<AppState> create(const std::filesystem::path& data_dir, AppStateOptions options = {});

    const std::filesystem::path& db_path() const { return db_path_; }
    const std::shared_ptr<StartupState>& startup() const { return startup_; }
    const std::shared_ptr<WatcherMap>& watchers() const { return watchers_; }

    // The embedding indexer's task: a handle stored replaces (discards) the previous one.
    AsyncMutex& indexer_lock() { return indexer_lock_; }
    std::optional<TaskHandle>& indexer() { return indexer_; }  // under indexer_lock()

    // Accounts whose credentials the server refused.
    void add_reauth(const std::string& account_id);
    void remove_reauth(const std::string& account_id);
    std::vector<std::string> reauth_accounts() const;

    std::atomic<bool>& main_window_focused() { return focused_; }
    // Set after each label or category decision of the user; the smart
    // categories retrain their model only when they find it set.
    std::atomic<bool>& retrain_pending() { return retrain_pending_; }
    // Serialises the smart-category runs over the whole cache.
    std::mutex& smart_run_lock() { return smart_run_lock_; }

    // New-mail notifications and the mail a click asked to open; none until setup installs it.
    const std::shared_ptr<notify::Notifier>& notifier() const { return notifier_; }
    void install_notifier(std::shared_ptr<notify::Notifier> notifier) { notifier_ = std::move(notifier); }

    bridge::BridgeHostSlot& bridge_host() { return bridge_host_; }

    // The watchers' and the live watch's waits, for `watchers_nudge`.
    mail::NudgeRegistry& nudges() { return nudges_; }
    const std::shared_ptr<mail::FolderWriteLocks>& folder_writes() const { return folder_writes_; }
    mail::LiveWatchSlot& live_watch() { return live_watch_; }

    // Account secrets, the HTTP environment and the OAuth settings (see AppStateOptions).
    const std::shared_ptr<CredentialStore>& credentials() const { return options_.credentials; }
    const std::optional<http::Environment>& http() const { return options_.http; }
    const std::shared_ptr<const oauth::OAuthEnvironment>& oauth() const { return options_.oauth; }
    std::chrono::milliseconds discovery_timeout() const { return options_.discovery_timeout; }
    const std::shared_ptr<const tls::TrustAnchors>& mail_trust() const { return options_.mail_trust; }
    const std::shared_ptr<const mail::TrustAnchors>& smime_trust() const { return options_.smime_trust; }
    // Finished sign-ins waiting to be stored, and the per-account refresh locks.
    oauth::PendingLogins& pending_logins() { return pending_logins_; }
    // Held around every read-change-write of the stored CardDAV source list.
    AsyncMutex& carddav_sources_lock() { return carddav_sources_lock_; }
    mail::RefreshLocks& refresh_locks() { return refresh_locks_; }

    bool can_spawn_watchers() const { return static_cast<bool>(options_.spawn_watcher); }

    // Starts the account's watcher in place of a running one. The new watcher
    // starts only after the previous one of the account has ended, or after
    // the bounded wait (logged), so two watchers of one account never share a
    // session in normal operation.
    Task<void> restart_watcher(const AppHandle& app, Account account);
    // Stops the account's watcher and returns once it has ended.
    Task<void> stop_watcher(std::string account_id);

private:
    AppState(std::filesystem::path db_path, AppStateOptions options);
    Task<void> wait_bounded(const AppHandle& app, JoinHandle join, std::string account_id);

    std::filesystem::path db_path_;
    std::shared_ptr<StartupState> startup_ = std::make_shared<StartupState>();
    std::shared_ptr<WatcherMap> watchers_ = std::make_shared<WatcherMap>();
    AsyncMutex indexer_lock_;
    std::optional<TaskHandle> indexer_;
    mutable std::mutex reauth_mu_;
    std::set<std::string> reauth_;
    std::atomic<bool> focused_{true};
    std::atomic<bool> retrain_pending_{false};
    std::mutex smart_run_lock_;
    bridge::BridgeHostSlot bridge_host_;
    mail::NudgeRegistry nudges_;
    std::shared_ptr<mail::FolderWriteLocks> folder_writes_ = std::make_shared<mail::FolderWriteLocks>();
    mail::LiveWatchSlot live_watch_;
    std::shared_ptr<notify::Notifier> notifier_;  // set before the state is managed, then fixed
    AppStateOptions options_;
    oauth::PendingLogins pending_logins_;
    mail::RefreshLocks refresh_locks_;
    AsyncMutex carddav_sources_lock_;
};

}  // namespace velta::app
