#pragma once
// Raw MIME cutting for the security code, which must see the exact bytes:
// header block from body, and a multipart body into its parts.

#include <string_view>
#include <vector>

#include "mail/security/der/der_element.h"

namespace velta::mail {

struct HeaderBody {
    ByteView header;  // ends with the line break of its last line
    ByteView body;    // after the empty line
};

HeaderBody mime_split_header_body(ByteView raw);
// The parts between delimiter lines, each without the line break before
// the next delimiter; preamble, epilogue and an unclosed tail are dropped.
std::vector<ByteView> split_multipart_parts(ByteView body, std::string_view boundary);

}  // namespace velta::mail
