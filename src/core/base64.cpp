/*
 * Turns bytes into base64 text and back, in the standard alphabet with padding and in the URL
 * alphabet without it. The encoders take three bytes at a time as one 24-bit number and treat the
 * one or two left over separately. The two checked decoders first prove that every symbol, the
 * length and any padding are valid, then hand the symbols to one shared routine that checks the
 * last symbol and unpacks the bits. The plain decoder checks and unpacks in a single pass and
 * answers nothing on failure, without a reason.
 */
#include "core/base64.h"

#include <array>
#include <cstring>

#include <fmt/format.h>

namespace velta {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each byte value to its 6-bit value, or to -1 when it is outside the alphabet; "=" is in
// neither alphabet, so it maps to -1 too. The index goes through unsigned char because a plain
// char above 127 may be negative.
constexpr std::array<std::int8_t, 256> decode_table(const char* alphabet) {
    std::array<std::int8_t, 256> t{};
    for (auto& x : t) x = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kDecode = decode_table(kAlphabet);
constexpr auto kUrlDecode = decode_table(kUrlAlphabet);

// Shared by both strict readers once the symbols are known good: the unused
// bits of a partial last group must be zero.
bool b64_decode_symbols(std::string_view text, std::size_t symbols, const std::array<std::int8_t, 256>& table,
                        Base64Checked& out) {
    // Two leftover symbols carry 12 bits for one byte, so 4 are unused (0x0f); three carry 18 bits
    // for two bytes, so 2 are unused (0x03). In "QR==" the R is 17, and 17 & 0x0f is 1, which
    // gives the fault "Invalid last symbol 82, offset 1."
    if (symbols % 4 != 0) {
        const auto last = static_cast<unsigned char>(text[symbols - 1]);
        const int unused = symbols % 4 == 2 ? 0x0f : 0x03;
        if (table[last] & unused) {
            out.fault = fmt::format("Invalid last symbol {}, offset {}.", last, symbols - 1);
            return false;
        }
    }
    out.bytes.reserve(symbols * 3 / 4);
    // Bits collect here until a byte is complete: over four symbols the pending count goes 6, 12
    // to 4, 10 to 2, 8 to 0. A negative table entry would corrupt the accumulator, hence the
    // callers' symbol check beforehand.
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        acc = (acc << 6) | static_cast<std::uint32_t>(table[static_cast<unsigned char>(text[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.bytes.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    return true;
}


}  // namespace


std::string base64_encode(std::span<const std::uint8_t> bytes) {
    // Two output characters per table entry (12 input bits), written into a
    // buffer sized once: attachments of many megabytes go through here.
    static const auto kPairs = [] {
        std::array<char, 4096 * 2> t{};
        for (int i = 0; i < 4096; ++i) {
            t[static_cast<std::size_t>(i) * 2] = kAlphabet[i >> 6];
            t[static_cast<std::size_t>(i) * 2 + 1] = kAlphabet[i & 63];
        }
        return t;
    }();
    // Rounds up to whole groups of four: 3 bytes give 4 characters, 4 bytes give 8, none give an
    // empty string.
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    char* o = out.data();
    const std::uint8_t* in = bytes.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, o += 4) {
        // "Man" is 0x4D616E: the upper 12 bits, 1238, select the pair "TW" and the lower 12, 366,
        // select "Fu".
        const std::uint32_t n = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        std::memcpy(o, &kPairs[(n >> 12) * 2], 2);
        std::memcpy(o + 2, &kPairs[(n & 4095) * 2], 2);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest) {
        // The missing bytes count as zero, which leaves the unused bits zero as the checked
        // decoder demands. A lone "M" becomes "TQ==".
        std::uint32_t n = std::uint32_t{in[i]} << 16;
        if (rest == 2) n |= std::uint32_t{in[i + 1]} << 8;
        o[0] = kAlphabet[(n >> 18) & 63];
        o[1] = kAlphabet[(n >> 12) & 63];
        o[2] = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        o[3] = '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // Empty text passes and decodes to an empty vector, which differs from nullopt.
    if (text.size() % 4) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        std::uint32_t n = 0;
        for (int k = 0; k < 4; ++k) {
            const char ch = text[i + k];
            // Padding counts only in the last two places of the final group. The shift still
            // happens, so the real bytes keep their positions in the 24-bit number.
            if (ch == '=' && last && k >= 2) {
                ++pad;
                n <<= 6;
                continue;
            }
            const std::int8_t d = kDecode[static_cast<unsigned char>(ch)];
            // The test on pad refuses a symbol that follows "=", as in "QQ=Q".
            if (d < 0 || pad) return std::nullopt;
            n = (n << 6) | static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

Base64Checked base64_decode_checked(std::string_view text) {
    Base64Checked out;
    // Symbols, then only "=" to the end.
    std::size_t symbols = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            symbols = i;
            break;
        }
        if (kDecode[c] < 0) {
            out.fault = fmt::format("Invalid symbol {}, offset {}.", c, i);
            return out;
        }
    }
    for (std::size_t i = symbols; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c != '=') {
            // A symbol after the padding: the padding is the misplaced part.
            out.fault = fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>('='), symbols);
            return out;
        }
    }
    // One leftover symbol holds only 6 bits, too few for a byte.
    if (symbols % 4 == 1) {
        out.fault = fmt::format("Invalid input length: {}", symbols);
        return out;
    }
    const std::size_t pad = text.size() - symbols;
    // The outer remainder turns a full group's 4 into 0: 8 symbols need no "=", 7 need one and 6
    // need two.
    if (pad != (4 - symbols % 4) % 4) {
        out.fault = "Invalid padding";
        return out;
    }
    // The result can be ignored, since a failure has already put its text in out.fault and left
    // out.bytes empty.
    b64_decode_symbols(text, symbols, kDecode, out);
    return out;
}

std::string base64url_nopad_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // The exact length, rounded up: 1 byte gives 2 characters, 2 give 3 and 4 give 6.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kUrlAlphabet[(n >> 18) & 63];
        out += kUrlAlphabet[(n >> 12) & 63];
        out += kUrlAlphabet[(n >> 6) & 63];
        out += kUrlAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest) {
        std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
        out += kUrlAlphabet[(n >> 18) & 63];
        out += kUrlAlphabet[(n >> 12) & 63];
        if (rest == 2) out += kUrlAlphabet[(n >> 6) & 63];
    }
    return out;
}

Base64Checked base64url_nopad_decode_checked(std::string_view text) {
    Base64Checked out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (kUrlDecode[c] < 0) {
            out.fault = fmt::format("Invalid symbol {}, offset {}.", c, i);
            return out;
        }
    }
    if (text.size() % 4 == 1) {
        out.fault = fmt::format("Invalid input length: {}", text.size());
        return out;
    }
    b64_decode_symbols(text, text.size(), kUrlDecode, out);
    return out;
}

}  // namespace velta
