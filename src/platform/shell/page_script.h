#pragma once
// The script injected at document start into the application's page: the
// internal invoke function, the callback registry and the event delivery.

#include <string>
#include <string_view>

namespace velta::platform {

// Name of the script-message handler the page posts calls to.
inline constexpr std::string_view kIpcHandlerName = "corvane";

// The script, carrying `token` in its closure: every message it posts includes
// the token, so posts from other frames (which can reach the handler but not
// the closure) are told apart and refused.
std::string page_ipc_script(std::string_view token);

}  // namespace velta::platform
