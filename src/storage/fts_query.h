#pragma once
// The full-text match expression built from what the user typed: one
// quoted prefix term per word, so that words such as AND, OR, NOT or NEAR
// are searched as words and never read as query operators.

#include <optional>
#include <string>
#include <string_view>

namespace velta::storage {

// `"Réunion"* "budget"* "2024"*`; none when the text has no word.
std::optional<std::string> fts_query_terms(std::string_view text);

}  // namespace velta::storage
