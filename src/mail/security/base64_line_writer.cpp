/*
 * Encodes base64 lines from input that arrives in pieces of any size. Up to two bytes that do not
 * fill a group wait in the carry for the next write, and the column tells where the current line
 * stands. The output is not bounds-checked, so the buffer must be sized for the total input, and
 * finish() must come last.
 */
#include "mail/security/base64_line_writer.h"

#include <cstddef>

namespace velta::mail {

namespace {
constexpr char kBase64LineAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kQuadsPerLine = 19;  // 76 characters
constexpr std::size_t kBytesPerLine = 57;

// Two characters per 12 bits: half the lookups on a path that encodes
// megabytes.
struct Base64Pairs {
    std::uint8_t pair[4096][2];
    constexpr Base64Pairs() : pair() {
        for (int i = 0; i < 4096; ++i) {
            pair[i][0] = static_cast<std::uint8_t>(kBase64LineAlphabet[i >> 6]);
            pair[i][1] = static_cast<std::uint8_t>(kBase64LineAlphabet[i & 63]);
        }
    }
};
constexpr Base64Pairs kBase64Pairs;

// `v` must fit in 24 bits, as each half indexes a table of 4096 pairs.
inline std::uint8_t* b64_put_group(std::uint8_t* o, std::uint32_t v) {
    const std::uint8_t* hi = kBase64Pairs.pair[v >> 12];
    const std::uint8_t* lo = kBase64Pairs.pair[v & 4095];
    o[0] = hi[0];
    o[1] = hi[1];
    o[2] = lo[0];
    o[3] = lo[1];
    return o + 4;
}

inline std::uint32_t b64_triple(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}
}  // namespace

std::size_t base64_mime_lines_size(std::size_t input_size) {
    // 58 bytes make 80 characters on two lines, so 84 bytes with the line ends; empty input needs
    // 0.
    const std::size_t chars = (input_size + 2) / 3 * 4;
    return chars + (chars + 75) / 76 * 2;
}

void Base64LineWriter::quad(std::uint32_t v) {
    o_ = b64_put_group(o_, v);
    if (++column_ == kQuadsPerLine) {
        o_[0] = '\r';
        o_[1] = '\n';
        o_ += 2;
        column_ = 0;
    }
}

void Base64LineWriter::write(ByteView bytes) {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    while (carried_ > 0 && carried_ < 3 && p < end) carry_[carried_++] = *p++;
    // With fewer than three carried, the input is used up and the loops below do nothing.
    if (carried_ == 3) {
        quad(b64_triple(carry_));
        carried_ = 0;
    }
    // Fills the started line, since the loop for whole lines neither reads nor changes `column_`.
    while (column_ != 0 && end - p >= 3) {
        quad(b64_triple(p));
        p += 3;
    }
    // Whole lines at once while the input lasts.
    while (end - p >= static_cast<std::ptrdiff_t>(kBytesPerLine)) {
        std::uint8_t* o = o_;
        for (std::size_t i = 0; i < kQuadsPerLine; ++i, p += 3) o = b64_put_group(o, b64_triple(p));
        o[0] = '\r';
        o[1] = '\n';
        o_ = o + 2;
    }
    for (; end - p >= 3; p += 3) quad(b64_triple(p));
    while (p < end) carry_[carried_++] = *p++;
}

std::uint8_t* Base64LineWriter::finish() {
    if (carried_ > 0) {
        std::uint32_t v = std::uint32_t{carry_[0]} << 16;
        if (carried_ == 2) v |= std::uint32_t{carry_[1]} << 8;
        const bool two = carried_ == 2;
        // Taken before quad(), which resets the column. After 56 bytes the last group is the 19th,
        // so CR LF follows it and the group starts 6 bytes back, not 4.
        const bool line_ends = column_ + 1 == kQuadsPerLine;
        quad(v);
        // The padding overwrites what the group's zero bits encoded.
        std::uint8_t* group = o_ - 4 - (line_ends ? 2 : 0);
        if (!two) group[2] = '=';
        group[3] = '=';
        carried_ = 0;
    }
    // A line that the last group filled already has its end; empty input gets none.
    if (column_ != 0) {
        o_[0] = '\r';
        o_[1] = '\n';
        o_ += 2;
        column_ = 0;
    }
    return o_;
}

}  // namespace velta::mail
