#pragma once
// The last step before a crash report leaves the machine: nothing passes
// without the user's consent, and what passes carries no personal data (no
// message texts, no addresses, no user folder names).

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace velta::diagnostics {

// The one context besides "os" and "runtime" that survives: the language
// runtime the client describes.
inline constexpr std::string_view kLanguageRuntimeContext = "cxx";

// An event in its wire form (a JSON object); none when it must be dropped.
std::optional<json::Value> scrub_event(json::Value event);

// The category that replaces an exception's value ("error:db", "panic:lock", "error").
std::string exception_category(std::string_view value);
// The exception type when it looks like a type or module path, else "Error".
std::string scrubbed_exception_type(std::string_view type);

}  // namespace velta::diagnostics
