#pragma once
// The base schema: eight batches of CREATE ... IF NOT EXISTS statements run
// in order on every open, so a current file passes through unchanged.

#include <array>
#include <span>
#include <string_view>

#include "core/result.h"
#include "storage/sqlite.h"

namespace velta::storage {

// The eight batches, in the order they run.
std::span<const std::string_view> base_schema_batches();
// Runs the eight batches; the first failing statement stops its batch and the call.
Result<> db_create_base_schema(Connection& c);

}  // namespace velta::storage
