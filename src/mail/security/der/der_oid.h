#pragma once
// Object identifiers as dotted decimal text, the one form the security code
// compares them in.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/security/der/der_element.h"

namespace velta::mail {

// Dotted text of OBJECT IDENTIFIER content; empty content gives "". A
// subidentifier wider than 64 bits gives a text ending in "?", which no
// identifier equals, so a crafted OID never reads as a known one.
std::string der_oid_to_string(ByteView content);

// The arcs of a dotted text (never empty): digits after at most one "+"; any
// other piece, or one beyond 2^64 - 1, counts 0.
std::vector<std::uint64_t> oid_text_arcs(std::string_view text);

// The OBJECT IDENTIFIER element of a dotted text; never fails.
std::vector<std::uint8_t> der_write_oid(std::string_view text);

}  // namespace velta::mail
