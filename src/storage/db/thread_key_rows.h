#pragma once
// The key rows (thread_names) of a whole chunk of mails, read and written
// in a few statements: the full threading pass writes some twelve thousand
// per chunk, and one statement per row was most of its time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "storage/sqlite.h"

namespace velta::storage {

// One mail's rows (hash, at), each hash once.
using KeyRows = std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>;

struct MailKeyRows {
    const std::string* cache_id;
    const KeyRows* rows;
};

// Leaves every given mail with exactly its given rows; a mail whose stored
// rows already are those (as a set) is not written. Inside the caller's
// transaction; `mails` in cache-id order, each mail once.
Result<> write_key_rows(Connection& c, std::span<const MailKeyRows> mails);

}  // namespace velta::storage
