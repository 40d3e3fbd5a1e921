#pragma once
// Base64 bodies as mailers write them: lines of alphabet characters ended by
// CR LF or LF, "=" padding only in the last group. That form decodes the same
// in every decoder, so it is done here fast, chunk by chunk; anything else
// (stray characters, missing or inner padding) is left to GMime's lenient
// decoder, whose answers for broken input the parser keeps.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velta::mail {

class PlainBase64Decoder {
public:
    // Appends the decoded bytes of the next chunk to `out`; false once the
    // input has left the plain form (`out` is then of no use).
    bool feed(const char* data, std::size_t size, std::string& out);
    // True when the input ended on a whole group.
    bool finish() const { return plain_ && have_ == 0; }

private:
    std::uint32_t bits_ = 0;
    int have_ = 0;     // characters of the current group
    int padding_ = 0;  // "=" read so far
    bool plain_ = true;
};

}  // namespace velta::mail
