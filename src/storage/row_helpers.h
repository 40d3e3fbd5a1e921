#pragma once
// Row helpers shared by several tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/sqlite.h"

namespace velta::storage {

// The cached mail's Message-ID; none for no row, NULL or the empty text.
// The caller already holds the connection.
Result<std::optional<std::string>> db_message_id_of(Connection& c, std::string_view account_id,
                                                    std::string_view folder, std::uint32_t uid);

// The column's text without a copy, valid until the statement steps on;
// answers as Row::opt_text does, its error included (a column that is not
// text, or not UTF-8). For passes over many rows.
Result<std::optional<std::string_view>> opt_text_view(const Row& r, int i);

// "name address", or the one present, or the empty text.
std::string search_sender_text(const std::optional<std::string>& from_name,
                               const std::optional<std::string>& from_addr);

// A JSON array of strings; anything else (NULL included) gives the empty list.
std::vector<std::string> db_parse_json_list(const std::optional<std::string>& text);

}  // namespace velta::storage
