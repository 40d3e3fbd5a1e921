#pragma once
// Reading the optional members of a tokenizer component: a member that is
// absent or null takes its default, one of another kind fails the load.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "json/value.h"

namespace velta::search::tok {

Result<bool> bool_field(const json::Value& v, std::string_view key, bool fallback);
Result<std::string> string_field(const json::Value& v, std::string_view key, std::string fallback);
Result<std::uint64_t> uint_field(const json::Value& v, std::string_view key, std::uint64_t fallback);
// The component's "type", or an error naming `what`.
Result<std::string> type_of(const json::Value& v, std::string_view what);
// The error of a component this reader does not know.
AppError unsupported(std::string_view what, std::string_view type);

}  // namespace velta::search::tok
