#pragma once
// The shell plugins the front end uses: native dialogs, file access, opening
// URLs, desktop notifications and the self-updater.

#include <functional>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "platform/permissions/grants.h"
#include "platform/shell/plugin.h"

namespace velta::platform {

class Shell;
class FsScope;
class DesktopNotifications;

// Runs blocking work off the loop thread.
using BlockingRunner = std::function<void(std::function<void()>)>;

std::shared_ptr<Plugin> make_dialog_plugin(Shell& shell);
// Reaches only the paths of `scope`; file work runs through `blocking`.
std::shared_ptr<Plugin> make_fs_plugin(FsScope& scope, BlockingRunner blocking);
std::shared_ptr<Plugin> make_opener_plugin();
// Shows through the process's libnotify client (started on first use).
std::shared_ptr<Plugin> make_notification_plugin(std::string_view app_name);
std::shared_ptr<Plugin> make_notification_plugin(std::shared_ptr<DesktopNotifications> desktop);
// Reads its entry of the plugin configuration; an unreadable entry is an error
// naming "plugins.updater".
Result<std::shared_ptr<Plugin>> make_updater_plugin(std::string_view config_entry_json);

// Opener scope: allowed when a `url` allow pattern matches and no deny pattern does.
bool opener_url_allowed(const Scope* scope, std::string_view url);

inline constexpr std::string_view kNoUpdaterEndpoints = "Updater does not have any endpoints set.";

}  // namespace velta::platform
