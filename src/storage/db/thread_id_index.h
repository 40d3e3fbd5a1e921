#pragma once
// The cache's index by conversation id. Every open creates it when it is
// missing; a full threading pass over most of the store may drop it while
// it writes and build it again at its end.

#include <string_view>

namespace velta::storage {

inline constexpr std::string_view kThreadIdIndex = "idx_emails_thread";
inline constexpr std::string_view kCreateThreadIdIndex =
    "CREATE INDEX IF NOT EXISTS idx_emails_thread ON emails_cache(account_id, thread_id)";
inline constexpr std::string_view kDropThreadIdIndex = "DROP INDEX IF EXISTS idx_emails_thread";

}  // namespace velta::storage
