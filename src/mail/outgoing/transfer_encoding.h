#pragma once
// Content transfer encodings of the parts we write.

#include <string>
#include <string_view>

namespace velta::mail {

enum class TransferEncoding { SevenBit, EightBit, QuotedPrintable, Base64 };

std::string_view transfer_encoding_name(TransferEncoding e);

// Line ends made CRLF (bare LF and bare CR alike).
std::string to_crlf(std::string_view text);

// Whether CRLF text may travel unencoded: no NUL, no line over 78 bytes,
// and (for 7bit) only ASCII.
bool fits_7bit(std::string_view crlf_text);
bool fits_8bit(std::string_view crlf_text);

// Base64 in 76-character lines, each ended by CRLF.
std::string base64_lines(std::string_view bytes);
// Quoted-printable (RFC 2045) of CRLF text; line breaks stay hard breaks,
// soft breaks keep lines within 76 characters.
std::string quoted_printable(std::string_view crlf_text);

// A text part's encoding: 7bit when it fits, otherwise the shorter of
// quoted-printable and base64. `body` receives the encoded body.
TransferEncoding encode_text_body(std::string_view text, std::string& body);

}  // namespace velta::mail
