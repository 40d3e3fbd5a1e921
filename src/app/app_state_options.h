#pragma once
// What the application state is built with: the watcher factory, the time
// limits, and the secret store, HTTP environment and trust roots the tests
// replace.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "api/avatar.h"
#include "api/remote_images.h"
#include "core/task_handle.h"
#include "http/http_client.h"

namespace velta {
struct Account;
class CredentialStore;
}  // namespace velta
namespace velta::oauth {
struct OAuthEnvironment;
}
namespace velta::tls {
class TrustAnchors;
}
namespace velta::mail {
class TrustAnchors;
}

namespace velta::app {

class AppHandle;

// Starts one account's mailbox watcher and answers its handle.
using WatcherSpawner = std::function<TaskHandle(const AppHandle& app, const Account& account)>;

struct AppStateOptions {
    WatcherSpawner spawn_watcher;  // none until the mailbox watcher exists
    // How long a restart waits for the account's previous watcher to end:
    // the backstop for a step that does not end on its stop.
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
    // Where correspondents' pictures come from; only tests change it (a
    // loopback picture host admitted by their own fetch policy).
    api::AvatarSource avatars;
    // Where the remote images of mail come from on the direct route; only
    // tests change it, the same way.
    api::RemoteImageSource remote_images;
};

}  // namespace velta::app
