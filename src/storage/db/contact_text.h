#pragma once
// Text routines shared by every writer of the address book: address test,
// name cleaning, accent folding, mailbox parsing and formatting.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace velta::storage {

// Appends `text` to `out` with the lower-case Latin accented letters folded
// (é -> e, æ -> a, œ -> o); everything else is copied.
void fold_accents(std::string& out, std::string_view text);
// Blank runs collapsed, quotes trimmed, at most 120 characters; none when
// empty, equal to the address (ASCII case ignored) or holding a control character.
std::optional<std::string> clean_contact_name(const std::optional<std::string>& name, std::string_view address);
bool is_plausible_address(std::string_view address);
// "Name <addr>" or a bare address; the address keeps its case.
std::pair<std::string, std::optional<std::string>> parse_mailbox(std::string_view text);
// One recipient text of a sent mail as (address, display name): the same split.
inline std::pair<std::string, std::optional<std::string>> split_display_address(std::string_view text) {
    return parse_mailbox(text);
}
// The mailbox text for a header. An address or name holding a line break
// (or, for the address, any control character) is refused: it would start
// a new header line.
Result<std::string> format_mailbox(std::string_view address, const std::optional<std::string>& name);

// Trimmed and lower-cased with full Unicode rules.
std::string contact_address_key(std::string_view address);

}  // namespace velta::storage
