#pragma once
// The CR LF canonical form of a byte range read out in pieces of a caller's
// size, so that a large entity can be digested and enciphered in that form
// without a whole canonical copy. Same rule as crlf_canonicalize.

#include <cstdint>
#include <span>

#include "mail/security/der/der_element.h"

namespace velta::mail {

// The size crlf_canonicalize(bytes) would have. `after_cr`: the bytes
// continue a range whose last byte is CR, so a leading LF needs none.
std::size_t crlf_canonical_size(ByteView bytes, bool after_cr = false);

class CrlfCanonicalReader {
public:
    explicit CrlfCanonicalReader(ByteView bytes, bool after_cr = false) : in_(bytes), after_cr_(after_cr) {}

    // Fills `out` as far as the canonical form goes; 0 once it is all read.
    std::size_t read(std::span<std::uint8_t> out);

private:
    ByteView in_;
    bool after_cr_;
    std::size_t pos_ = 0;
    bool lf_owed_ = false;  // a CR was written for the LF just consumed
};

}  // namespace velta::mail
