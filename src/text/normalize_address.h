#pragma once
// The one canonical form of an e-mail address under which keys and
// certificates are matched.

#include <string>
#include <string_view>

namespace velta::mail {

// The text between the last '<' and the last '>' when the '<' comes
// first, else the whole text; trimmed; ASCII letters lowered.
std::string normalize_address(std::string_view address);

}  // namespace velta::mail
