#pragma once
// Reading the request that the browser sends to the loopback redirect: its
// query as form pairs, whether it is the one this sign-in waits for, and the
// authorization code or the provider's refusal it carries.

#include <map>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velta::oauth {

// Name to value, percent-decoded; a repeated name keeps its last value.
using RedirectParams = std::map<std::string, std::string, std::less<>>;

// The query of a request target read as "http://localhost" + target, with
// the form rules ("+" a space, escapes decoded, bad UTF-8 as U+FFFD). A
// target that makes no URL gives no parameters.
RedirectParams parse_redirect_query(std::string_view target);

// The expected state, byte for byte, with a code or an error.
bool is_expected_redirect(const RedirectParams& params, std::string_view expected_state);

// The code of the redirect, or why there is none: the state is checked
// first, then the provider's error (Microsoft's through its classifier),
// then the code itself (an empty code is still a code).
Result<std::string> code_from_redirect(std::string_view provider, const RedirectParams& params,
                                       std::string_view expected_state);

}  // namespace velta::oauth
