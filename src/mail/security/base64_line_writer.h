#pragma once
// base64_mime_lines written piece by piece into memory the caller sized with
// base64_mime_lines_size: 76-character lines, each ended by CR LF. Lets a
// large structure be encoded as it is made, without holding it whole.

#include <cstdint>

#include "mail/security/der/der_element.h"

namespace velta::mail {

std::size_t base64_mime_lines_size(std::size_t input_size);

class Base64LineWriter {
public:
    explicit Base64LineWriter(std::uint8_t* out) : o_(out) {}

    void write(ByteView bytes);
    // Writes the last group and line end; returns the end of what was written.
    std::uint8_t* finish();

private:
    void quad(std::uint32_t v);

    std::uint8_t* o_;
    std::uint8_t carry_[3] = {};
    std::size_t carried_ = 0;
    std::size_t column_ = 0;  // groups of four on the current line
};

}  // namespace velta::mail
