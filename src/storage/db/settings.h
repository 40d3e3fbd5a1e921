#pragma once
// The key/value settings store (vltr_settings). Every value is text; a
// "cleared" state is the empty text, which readers treat as absent.

#include <functional>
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
// The same inside the caller's hold of the connection (and its transaction).
Result<std::uint64_t> db_set_setting(Connection& c, std::string_view key, std::string_view value);
// Every pair or none is stored.
Result<> db_set_settings(Db& db, const std::vector<std::pair<std::string, std::string>>& pairs);

using SettingPairs = std::vector<std::pair<std::string, std::string>>;
// Read-change-write of settings that other writers change too: `change`
// gets the values of `keys` (in order; none when absent) and answers the
// pairs to store, all inside one BEGIN IMMEDIATE transaction, so no write
// of another writer falls between the read and the write. An error of
// `change` stores nothing.
Result<> db_update_settings(Db& db, const std::vector<std::string_view>& keys,
                            const std::function<Result<SettingPairs>(const std::vector<std::optional<std::string>>&)>& change);

}  // namespace velta::storage
