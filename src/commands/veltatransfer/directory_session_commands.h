#pragma once
// The directory session: sign-in (with the key backup brought into line),
// sign-out, account deletion, the account's view, the password change, and
// where the directory is and whether a session exists.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

Task<void> set_directory_url(app::AppHandle& app, platform::Invocation& call);
Task<void> get_directory_status(app::AppHandle& app, platform::Invocation& call);
Task<void> directory_login(app::AppHandle& app, platform::Invocation& call);
Task<void> directory_logout(app::AppHandle& app, platform::Invocation& call);
Task<void> directory_delete_account(app::AppHandle& app, platform::Invocation& call);
Task<void> directory_me(app::AppHandle& app, platform::Invocation& call);
Task<void> directory_change_password(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
