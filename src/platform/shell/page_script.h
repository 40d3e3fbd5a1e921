#pragma once
// The script injected at document start into the application's page: the
// internal invoke function, the callback registry, and the delivery of answers
// and events.

#include <string>
#include <string_view>

namespace velta::platform {

// Name of the script-message handler the page posts calls to.
inline constexpr std::string_view kIpcHandlerName = "corvane";

// The script, carrying `token` in its closure: every message it posts includes
// the token, so posts from other frames (which can reach the handler but not
// the closure) are told apart and refused.
std::string page_ipc_script(std::string_view token);

// The script that settles the page's pending call `call_id` (the `id` of its
// message) with `json`: the value when `ok`, else the error value.
std::string page_answer_script(std::string_view call_id, bool ok, std::string_view json);

}  // namespace velta::platform
