#pragma once
// The script injected at document start into the application's page: the
// internal invoke function with the reading of its answers, the callback
// registry, and the delivery of events.

#include <string>
#include <string_view>

namespace velta::platform {

// Name of the script-message handler the page posts calls to.
inline constexpr std::string_view kIpcHandlerName = "corvane";

// The script, carrying `token` in its closure: every message it posts includes
// the token, so posts from other frames (which can reach the handler but not
// the closure) are told apart and refused.
std::string page_ipc_script(std::string_view token);

// The text a call's answer reaches the page with, as the error message of its
// message's reply: kAnswerValue or kAnswerError, then `json` (the value when
// `ok`, else the error value). A byte that is not UTF-8, or a NUL, becomes
// U+FFFD: the engine would drop the whole text otherwise.
inline constexpr char kAnswerValue = '+';
inline constexpr char kAnswerError = '-';
std::string page_answer_text(bool ok, std::string json);

// The shell's refusal of a call whose resolver was let go unanswered.
std::string no_answer_text(std::string_view command);

// `text` as the engine takes it whole: valid UTF-8 as it is, else each byte
// that is not UTF-8, and each NUL, as U+FFFD.
std::string page_valid_text(std::string text);

}  // namespace velta::platform
