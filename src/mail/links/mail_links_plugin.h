#pragma once
// The "mail-links" shell plugin: serves the "veltalink" scheme and guards
// every navigation, turning link clicks from displayed mail into the event
// "mail-link". It has no commands and no state.

#include <memory>
#include <string_view>

#include "platform/shell/shell.h"

namespace velta::mail {

// Registers the scheme and the navigation guard on the shell; the returned
// plugin is added to the shell by the caller.
std::shared_ptr<platform::Plugin> mail_links_plugin(platform::Shell& shell);

// The scheme handler and the guard, with the event emitter passed in.
using EmitEvent = std::function<Result<Unit>(std::string_view event, std::string_view payload)>;
platform::AssetResponse handle_mail_link_request(std::string_view uri, const EmitEvent& emit);
bool mail_link_navigation_guard(std::string_view uri, const EmitEvent& emit);

}  // namespace velta::mail
