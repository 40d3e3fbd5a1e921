#pragma once
// Parses JSON text into a generic value. The text holds exactly one value,
// optionally surrounded by white space; objects keep the later of repeated
// keys. Failures read "<message> at line L column C".

#include <string_view>

#include "core/result.h"
#include "json/value.h"

namespace velta::json {

Result<Value> parse(std::string_view text);

}  // namespace velta::json
