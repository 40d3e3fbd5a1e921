#pragma once
// The (address, name) entries of vCard text: every EMAIL of a card paired
// with that card's formatted name (FN). One text may hold several cards.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velta::carddav {

using VcardEntry = std::pair<std::string, std::optional<std::string>>;  // address, name

// Never fails; lines it cannot use are skipped.
std::vector<VcardEntry> parse_vcard(std::string_view text);

}  // namespace velta::carddav
