#pragma once
// format=flowed plain text (RFC 3676) in both directions. Pure functions on
// UTF-8 text.

#include <string>
#include <string_view>

namespace velta::mail {

// Rejoins soft-broken paragraphs of a received text body. Lines of the result
// are separated by line feeds; quoted paragraphs come back as "> " + text.
std::string flowed_decode(std::string_view text, bool del_sp);

// Cuts outgoing plain text into flowed lines of at most 76 characters where
// words allow (longer words stand alone), quote markers kept, lines separated
// by CRLF. The body is then labelled "format=flowed" without DelSp.
std::string flowed_encode(std::string_view text);

}  // namespace velta::mail
