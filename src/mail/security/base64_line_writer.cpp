#include "mail/security/base64_line_writer.h"

namespace velta::mail {

namespace {
constexpr char kBase64LineAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kQuadsPerLine = 19;  // 76 characters
}  // namespace

std::size_t base64_mime_lines_size(std::size_t input_size) {
    const std::size_t chars = (input_size + 2) / 3 * 4;
    return chars + (chars + 75) / 76 * 2;
}

void Base64LineWriter::quad(std::uint32_t v) {
    o_[0] = static_cast<std::uint8_t>(kBase64LineAlphabet[v >> 18]);
    o_[1] = static_cast<std::uint8_t>(kBase64LineAlphabet[(v >> 12) & 63]);
    o_[2] = static_cast<std::uint8_t>(kBase64LineAlphabet[(v >> 6) & 63]);
    o_[3] = static_cast<std::uint8_t>(kBase64LineAlphabet[v & 63]);
    o_ += 4;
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
    if (carried_ == 3) {
        quad((std::uint32_t{carry_[0]} << 16) | (std::uint32_t{carry_[1]} << 8) | carry_[2]);
        carried_ = 0;
    }
    for (; end - p >= 3; p += 3) quad((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
    while (p < end) carry_[carried_++] = *p++;
}

std::uint8_t* Base64LineWriter::finish() {
    if (carried_ > 0) {
        std::uint32_t v = std::uint32_t{carry_[0]} << 16;
        if (carried_ == 2) v |= std::uint32_t{carry_[1]} << 8;
        const bool two = carried_ == 2;
        const bool line_ends = column_ + 1 == kQuadsPerLine;
        quad(v);
        // The padding overwrites what the group's zero bits encoded.
        std::uint8_t* group = o_ - 4 - (line_ends ? 2 : 0);
        if (!two) group[2] = '=';
        group[3] = '=';
        carried_ = 0;
    }
    if (column_ != 0) {
        o_[0] = '\r';
        o_[1] = '\n';
        o_ += 2;
        column_ = 0;
    }
    return o_;
}

}  // namespace velta::mail
