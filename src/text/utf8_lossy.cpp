/*
 * Checks bytes for well-formed UTF-8 and repairs them, skipping ASCII runs quickly and decoding
 * only the rest with ICU. The repairing functions share append_utf8_lossy, which copies good
 * stretches unchanged and writes a replacement for bad ones. Encoding a single code point is a
 * separate step that needs no ICU.
 */
#include "text/utf8_lossy.h"

#include <unicode/utf8.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace velta::mail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Eight bytes at a time: mail text is mostly ASCII.
std::size_t ascii_prefix(std::string_view s, std::size_t from) {
    // Returns the index of the first byte at or after from that is 0x80 or above, or the size of
    // the text if there is none.
    std::size_t i = from;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        // Copying with memcpy avoids an unaligned read; the loop condition guarantees that 8 bytes
        // are left.
        std::memcpy(&word, s.data() + i, 8);
        // The first byte in memory is the lowest on a little-endian machine.
        if (const std::uint64_t high = word & 0x8080808080808080ull; high && std::endian::native == std::endian::little)
            return i + static_cast<std::size_t>(std::countr_zero(high)) / 8;
        // On a big-endian machine the bit position does not give the first byte in memory, so the
        // byte loop below finds it within this block.
        if (word & 0x8080808080808080ull) break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

}  // namespace

bool is_valid_utf8_text(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    std::int64_t i = 0;
    const auto n = static_cast<std::int64_t>(s.size());
    while (i < n) {
        i = static_cast<std::int64_t>(ascii_prefix(s, static_cast<std::size_t>(i)));
        if (i >= n) break;
        UChar32 c;
        // Moves i past the character, or past the ill-formed sequence, and gives a negative value
        // for the latter. Empty text never gets here and is valid.
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::string utf8_lossy_moved(std::string bytes) {
    // Returning the parameter itself moves it out, so valid text costs a scan but no second
    // buffer.
    if (is_valid_utf8_text(bytes)) return bytes;
    return utf8_lossy(bytes);
}

void append_utf8_lossy(std::string& out, std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int64_t>(s.size());
    std::int64_t i = 0;
    while (i < n) {
        const auto run_end = static_cast<std::int64_t>(ascii_prefix(s, static_cast<std::size_t>(i)));
        if (run_end > i) {
            out.append(s.data() + i, static_cast<std::size_t>(run_end - i));
            // After a run, i is either at the end or on a non-ASCII byte, so the next round
            // decodes or stops and the loop always advances.
            i = run_end;
            continue;
        }
        const std::int64_t start = i;
        UChar32 c;
        // The bytes E2 82 41 show the effect: the cut-off sequence E2 82 gives one U+FFFD, and the
        // "A" after it is kept.
        U8_NEXT(p, i, n, c);
        if (c < 0)
            out.append(kReplacement);
        else
            out.append(s.data() + start, static_cast<std::size_t>(i - start));
    }
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    // Only a starting size: a single bad byte grows to the three bytes of U+FFFD, so the string
    // may still have to grow.
    out.reserve(s.size());
    append_utf8_lossy(out, s);
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    // Surrogates and values above 0x10FFFF have no UTF-8 form and are written as U+FFFD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+20AC gives E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace velta::mail
