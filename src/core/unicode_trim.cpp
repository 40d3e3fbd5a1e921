/*
 * Narrows a view from both ends, one code point at a time, without copying; the result points into
 * the caller's text and lives no longer than it.
 */
#include "core/unicode_trim.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace velta {

std::string_view trim_unicode_whitespace(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto len = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < len) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, len, c);
        // c is negative for malformed UTF-8. begin has not moved yet, so those bytes stay in the
        // result.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    std::int32_t end = len;
    // For text that is all white space begin already equals end, and the result is empty.
    while (end > begin) {
        std::int32_t prev = end;
        UChar32 c;
        U8_PREV(s, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace velta
