#pragma once
// A field's value in a raw header block, as the summary fetch, the
// automatic-mail rules and the store's migrations read it. Pure.

#include <string>
#include <string_view>

namespace velta::imap {

// The unfolded value of field `name` (ASCII case ignored) in a raw header
// block; every occurrence appended in block order; empty when absent.
std::string header_value(std::string_view block, std::string_view name);

}  // namespace velta::imap
