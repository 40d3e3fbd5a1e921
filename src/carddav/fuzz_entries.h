#pragma once
// Fuzz entries of the address-book readers; see mail/mime/fuzz_entries.h.

#include <string_view>

namespace velta::carddav::fuzz {

void vcard(std::string_view bytes);
void multistatus(std::string_view bytes);  // a WebDAV 207 body

}  // namespace velta::carddav::fuzz
