#pragma once
// Fuzz entries of the SMTP client's readers; see mail/mime/fuzz_entries.h.
// Each aborts when a property of its reader fails.

#include <string_view>

namespace velta::mail::fuzz {

// Replies read from the bytes in pieces equal the replies read at once; the
// lines of each go through the EHLO reader.
void smtp_replies(std::string_view bytes);

}  // namespace velta::mail::fuzz
