#pragma once
// Fuzz entries of the POP3 client's readers; see mail/mime/fuzz_entries.h.

#include <string_view>

namespace velta::pop3::fuzz {

void status_line(std::string_view bytes);  // "+OK" / "-ERR" and response codes
void uidl(std::string_view bytes);         // the UIDL listing

}  // namespace velta::pop3::fuzz
