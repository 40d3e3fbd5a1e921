#pragma once
// The script injected at document start into the application's page: the
// internal invoke function, the callback registry and the event delivery.

#include <string_view>

namespace velta::platform {

// Name of the script-message handler the page posts calls to.
inline constexpr std::string_view kIpcHandlerName = "corvane";

std::string_view page_ipc_script();

}  // namespace velta::platform
