#pragma once
// UIDs as the text of an IMAP set: sorted, repeats removed, joined with ","
// and no ranges; an empty list gives an empty text.

#include <cstdint>
#include <string>
#include <vector>

namespace velta::imap {

std::string imap_uid_set(std::vector<std::uint32_t> uids);

}  // namespace velta::imap
