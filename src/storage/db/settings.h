#pragma once
// The key/value settings store (vltr_settings). Every value is text; a
// "cleared" state is the empty text, which readers treat as absent.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "storage/db.h"

namespace velta::storage {

Result<std::optional<std::string>> db_get_setting(Db& db, std::string_view key);
Result<std::uint64_t> db_set_setting(Db& db, std::string_view key, std::string_view value);
// Every pair or none is stored.
Result<> db_set_settings(Db& db, const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace velta::storage
