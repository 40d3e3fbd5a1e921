#pragma once
// OAuth error codes and the reading of the token endpoints' refusals: the
// known codes, Microsoft's numeric AADSTS codes, and the one classifier of
// Microsoft errors that the refresh and the sign-in's redirect both use.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/value.h"

namespace velta::oauth {

// The code itself when it is one of the known OAuth codes, else "unknown_error".
std::string_view known_oauth_error_code(std::string_view code);
// The elements that are non-negative integers within 64 bits, in order.
std::vector<std::uint64_t> collect_error_codes(const json::Array& codes);
// `codes`, then the numbers written right after each "AADSTS" of the description.
std::vector<std::uint64_t> microsoft_error_codes(std::string_view description, const std::vector<std::uint64_t>& codes);
// The user's error for a Microsoft error code.
AppError classify_microsoft_error(std::string_view error, std::string_view description,
                                  const std::vector<std::uint64_t>& codes);
// The error for a Microsoft token reply whose status is not 2xx.
AppError microsoft_token_error(std::string_view body);
// The error for a Google token reply whose status is not 2xx.
AppError google_token_error(std::string_view body);

}  // namespace velta::oauth
