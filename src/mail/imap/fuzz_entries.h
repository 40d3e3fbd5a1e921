#pragma once
// Fuzz entries of the IMAP client's readers; see mail/mime/fuzz_entries.h.
// Each aborts when a property of its reader fails.

#include <string_view>

namespace velta::imap::fuzz {

// Framing in pieces gives the frames of framing at once; every frame parses
// or is refused, never more.
void responses(std::string_view bytes);
// Decoding, then encoding the text again, reads back as the same text.
void modified_utf7(std::string_view bytes);

}  // namespace velta::imap::fuzz
