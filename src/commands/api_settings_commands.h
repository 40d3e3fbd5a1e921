#pragma once
// The mail API's settings as the front end changes them: the base URL in
// use (with the built-in default) and whether a key is stored; the key
// itself never goes back to the front end.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

// {} -> ApiSettings.
Task<void> get_api_settings(app::AppHandle& app, platform::Invocation& call);
// {baseUrl?, apiKey?} -> null. A blank base URL resets it; an absent key is
// left alone, a blank one deleted; an invalid base URL changes nothing.
Task<void> set_api_settings(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
