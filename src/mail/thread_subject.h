#pragma once
// The base subject under which the mails of one conversation meet: reply
// and forward prefixes and leading list tags removed, blanks collapsed,
// lower-cased.

#include <optional>
#include <string>
#include <string_view>

namespace velta::mail {

std::optional<std::string> normalize_thread_subject(std::string_view subject);

}  // namespace velta::mail
