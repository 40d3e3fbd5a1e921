#pragma once
// The lookup index of the key rows, by hash and time. Every open creates it
// when it is missing; the full threading pass may drop it while it writes
// and build it again at its end.

#include <string_view>

namespace velta::storage {

inline constexpr std::string_view kThreadNameLookupIndex = "idx_thread_names_h";
inline constexpr std::string_view kCreateThreadNameLookup =
    "CREATE INDEX IF NOT EXISTS idx_thread_names_h ON thread_names(h, at)";
inline constexpr std::string_view kDropThreadNameLookup = "DROP INDEX IF EXISTS idx_thread_names_h";

}  // namespace velta::storage
