#pragma once
// The one application state: the database path and the start-up state, the
// per-account mail watchers, the embedding indexer's task, the accounts that
// must sign in again, the main window's focus, the new-mail notifier and the
// bridge host's session slot, the waits that the front end may cut short,
// the live watch and the secrets of pending key transfers. Created once by the setup
// hook and kept until the process ends. The mail engine sees it as its
// engine state.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async.h"
#include "mail/engine/engine_state.h"

// Nearly every command file includes this header, so it names its members'
// types only; a file includes the headers of the parts it uses.
namespace velta {
struct Account;
class AsyncMutex;
class SerialTasks;
class CredentialStore;
class JoinHandle;
class TaskHandle;
}  // namespace velta
namespace velta::bridge {
class BridgeHostSlot;
}
namespace velta::http {
struct Environment;
}
namespace velta::mail {
class FolderWriteLocks;
struct LiveWatchSlot;
class NudgeRegistry;
class RefreshLocks;
class TrustAnchors;
}  // namespace velta::mail
namespace velta::notify {
class Notifier;
}
namespace velta::api {
struct AvatarSource;
struct RemoteImageSource;
}
namespace velta::storage {
class SvgRenderGate;
}
namespace velta::oauth {
struct OAuthEnvironment;
class PendingLogins;
}  // namespace velta::oauth
namespace velta::tls {
class AcceptedPins;
class ShownCertificates;
class TrustAnchors;
}
namespace velta::transfer {
class KeyTransferSecrets;
}
namespace velta::veltatransfer {
class VerifiedSenders;
}

namespace velta::app {

class AccountChangeLocks;
class AppHandle;
class StartupState;
struct AppStateOptions;  // app/app_state_options.h
struct WatcherMap;       // app/watcher_map.h

class AppState final : public mail::EngineState {
public:
    // Creates the data directory (a failure is ignored) and logs the state line.
    static std::unique_ptr<AppState> create(const std::filesystem::path& data_dir);
    static std::unique_ptr<AppState> create(const std::filesystem::path& data_dir, AppStateOptions options);
    ~AppState() override;

    const std::filesystem::path& db_path() const { return db_path_; }
    const std::shared_ptr<StartupState>& startup() const { return startup_; }
    std::shared_ptr<const mail::DatabaseGate> database_gate() const override;
    const std::shared_ptr<WatcherMap>& watchers() const { return watchers_; }

    // The embedding indexer's task: a handle stored replaces (discards) the previous one.
    AsyncMutex& indexer_lock();
    std::optional<TaskHandle>& indexer();  // under indexer_lock()

    // Accounts whose credentials the server refused.
    void add_reauth(const std::string& account_id) override;
    void remove_reauth(const std::string& account_id);
    std::vector<std::string> reauth_accounts() const;

    std::atomic<bool>& main_window_focused() override { return focused_; }
    // Set after each label or category decision of the user; the smart
    // categories retrain their model only when they find it set.
    std::atomic<bool>& retrain_pending() { return retrain_pending_; }
    // Serialises the smart-category runs over the whole cache.
    std::mutex& smart_run_lock() { return smart_run_lock_; }

    // New-mail notifications and the mail a click asked to open; none until setup installs it.
    const std::shared_ptr<notify::Notifier>& notifier() const override;
    void install_notifier(std::shared_ptr<notify::Notifier> notifier);

    bridge::BridgeHostSlot& bridge_host();

    // The watchers' and the live watch's waits, for `watchers_nudge`.
    mail::NudgeRegistry& nudges() override;
    const std::shared_ptr<mail::FolderWriteLocks>& folder_writes() const override;
    mail::LiveWatchSlot& live_watch() override;

    // Account secrets, the HTTP environment and the OAuth settings (see AppStateOptions).
    const std::shared_ptr<CredentialStore>& credentials() const override;
    const std::optional<http::Environment>& http() const;
    const std::shared_ptr<const oauth::OAuthEnvironment>& oauth() const override;
    std::chrono::milliseconds discovery_timeout() const;
    const std::shared_ptr<const tls::TrustAnchors>& mail_trust() const override;
    const std::shared_ptr<const mail::TrustAnchors>& smime_trust() const override;
    const api::AvatarSource& avatar_source() const;
    const api::RemoteImageSource& remote_image_source() const;
    // The SVG renders of the image commands, bounded in number and time.
    storage::SvgRenderGate& svg_renders();
    // Finished sign-ins waiting to be stored, and the per-account refresh locks.
    oauth::PendingLogins& pending_logins();
    // The certificates the last connection test of an address accepted, for its account's save.
    tls::AcceptedPins& accepted_pins();
    // The certificates each server's last connection test showed: the only ones its accept trusts.
    const std::shared_ptr<tls::ShownCertificates>& shown_certificates();
    // Held around every read-change-write of the stored CardDAV source list.
    AsyncMutex& carddav_sources_lock();
    // Held by a save and a deletion of an account, each from first to last step.
    AccountChangeLocks& account_changes();
    // The batches of list command mails, one after another in arrival order,
    // so that no stored mark passes a mail still being forwarded.
    SerialTasks& list_command_batches();
    mail::RefreshLocks& refresh_locks() override;
    // The one-time secrets of the key transfers this device waits for, by
    // pairing id; in memory only, empty at start.
    transfer::KeyTransferSecrets& key_transfer_secrets();
    // The package senders the directory confirmed in this run.
    veltatransfer::VerifiedSenders& verified_senders();

    bool can_spawn_watchers() const;

    // Starts the account's watcher in place of a running one. The new watcher
    // starts only after the previous one of the account has ended, or after
    // the bounded wait (logged), so two watchers of one account never share a
    // session in normal operation. Only the same account's restarts and stops
    // wait meanwhile; a stopped watcher ends the step it is in at once, and
    // the bound is the backstop for one that cannot.
    Task<void> restart_watcher(const AppHandle& app, Account account);
    // Stops the account's watcher and returns once it has ended (an earlier
    // one still ending included), with no bound. Ends the account's live
    // watch too, without waiting for it.
    Task<void> stop_watcher(const AppHandle& app, std::string account_id);

private:
    struct Parts;  // the members of complete type only in the .cpp

    AppState(std::filesystem::path db_path, AppStateOptions options);
    // False when the bound passed first.
    Task<bool> wait_bounded(const AppHandle& app, JoinHandle join, std::string account_id);

    std::filesystem::path db_path_;
    std::shared_ptr<StartupState> startup_;
    std::shared_ptr<WatcherMap> watchers_;
    mutable std::mutex reauth_mu_;
    std::set<std::string> reauth_;
    std::atomic<bool> focused_{true};
    std::atomic<bool> retrain_pending_{false};
    std::mutex smart_run_lock_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace velta::app
