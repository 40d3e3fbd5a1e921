#pragma once
// The part of the application state that the engine's long-running tasks
// use: the start-up gate, the window's focus, the new-mail notifier, the
// watchers' waits and the live watch, the folders' write locks, the account
// secrets with the OAuth settings and refresh locks, the trust anchors and
// the accounts that must sign in again. The application state implements it.

#include <atomic>
#include <memory>
#include <string>

#include "mail/engine/database_gate.h"

namespace velta {
class CredentialStore;
}
namespace velta::notify {
class Notifier;
}
namespace velta::oauth {
struct OAuthEnvironment;
}
namespace velta::tls {
class TrustAnchors;
}

namespace velta::mail {

class FolderWriteLocks;
struct LiveWatchSlot;
class NudgeRegistry;
class RefreshLocks;
class TrustAnchors;

class EngineState {
public:
    virtual ~EngineState() = default;

    virtual std::shared_ptr<const DatabaseGate> database_gate() const = 0;
    virtual std::atomic<bool>& main_window_focused() = 0;
    // None until the application installs one.
    virtual const std::shared_ptr<notify::Notifier>& notifier() const = 0;
    virtual NudgeRegistry& nudges() = 0;
    virtual LiveWatchSlot& live_watch() = 0;
    virtual const std::shared_ptr<FolderWriteLocks>& folder_writes() const = 0;
    virtual const std::shared_ptr<CredentialStore>& credentials() const = 0;
    virtual const std::shared_ptr<const oauth::OAuthEnvironment>& oauth() const = 0;
    virtual RefreshLocks& refresh_locks() = 0;
    virtual const std::shared_ptr<const tls::TrustAnchors>& mail_trust() const = 0;
    virtual const std::shared_ptr<const TrustAnchors>& smime_trust() const = 0;
    // The server refused the account's credentials.
    virtual void add_reauth(const std::string& account_id) = 0;
};

}  // namespace velta::mail
