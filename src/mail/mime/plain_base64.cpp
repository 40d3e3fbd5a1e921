/*
 * Decodes base64 in chunks, carrying a half-read group over to the next call in the decoder's
 * fields. A fast inner loop takes four characters at a time while no group is open, and a loop
 * over single characters handles line breaks, padding and groups split between chunks. Both look
 * characters up in one table built at compile time. The first character out of form clears plain_,
 * after which each later feed fails at once. The caller runs finish() after the last chunk to
 * learn whether the final group was whole.
 */
#include "mail/mime/plain_base64.h"

#include <array>

namespace velta::mail {
namespace {

// All three marks have the top bit set while alphabet values stay below 64, so one OR over four
// lookups shows whether a group is pure alphabet.
constexpr std::uint8_t kInvalid = 0xFF, kPad = 0xFE, kBreak = 0xFD;

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kInvalid;
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    t['='] = kPad;
    t['\r'] = kBreak;
    t['\n'] = kBreak;
    return t;
}
constexpr auto kTable = make_table();

}  // namespace

bool PlainBase64Decoder::feed(const char* data, std::size_t size, std::string& out) {
    if (!plain_) return false;
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const end = in + size;
    const std::size_t start = out.size();
    // Room for the worst case, trimmed at the end: with 3 characters carried over and 5 new ones,
    // 8 characters make 6 bytes, and 5 / 4 * 3 + 3 is 6.
    out.resize(start + size / 4 * 3 + 3);
    auto* o = reinterpret_cast<unsigned char*>(out.data() + start);
    while (in < end) {
        // Whole groups at a time while nothing but the alphabet comes.
        if (have_ == 0 && padding_ == 0) {
            while (end - in >= 4) {
                const std::uint32_t a = kTable[in[0]], b = kTable[in[1]], c = kTable[in[2]], d = kTable[in[3]];
                if ((a | b | c | d) & 0x80) {
                    // Line ends between groups, the usual place for them.
                    if (in[0] == '\n') {
                        in += 1;
                        continue;
                    }
                    // Reading in[1] stays in bounds because the loop holds at least four
                    // characters.
                    if (in[0] == '\r' && in[1] == '\n') {
                        in += 2;
                        continue;
                    }
                    break;
                }
                const std::uint32_t n = a << 18 | b << 12 | c << 6 | d;
                o[0] = static_cast<unsigned char>(n >> 16);
                o[1] = static_cast<unsigned char>(n >> 8);
                o[2] = static_cast<unsigned char>(n);
                o += 3;
                in += 4;
            }
            if (in == end) break;
        }
        const std::uint8_t v = kTable[*in++];
        if (v == kBreak) continue;
        // Once a "=" has come, an alphabet character is out of form, as in "xx=x".
        if (v == kInvalid || (v != kPad && padding_ > 0)) {
            plain_ = false;
            return false;
        }
        if (v == kPad) {
            // "xx==" or "xxx=" close the last group; nothing but breaks may follow.
            if (have_ < 2) {
                plain_ = false;
                return false;
            }
            ++padding_;
            if (++have_ == 4) {
                // Twelve bits ("xx==") make one byte, eighteen ("xxx=") two.
                if (padding_ == 2) {
                    *o++ = static_cast<unsigned char>(bits_ >> 4);
                } else {
                    *o++ = static_cast<unsigned char>(bits_ >> 10);
                    *o++ = static_cast<unsigned char>(bits_ >> 2);
                }
                have_ = 0;
                padding_ = 3;  // the group is closed: any further "=" is out of form
            }
            continue;
        }
        bits_ = bits_ << 6 | v;
        if (++have_ == 4) {
            o[0] = static_cast<unsigned char>(bits_ >> 16);
            o[1] = static_cast<unsigned char>(bits_ >> 8);
            o[2] = static_cast<unsigned char>(bits_);
            o += 3;
            have_ = 0;
            bits_ = 0;
        }
    }
    // Cuts the buffer back to the bytes really written; an open group stays in bits_ and have_.
    out.resize(static_cast<std::size_t>(reinterpret_cast<char*>(o) - out.data()));
    return true;
}

}  // namespace velta::mail
