/*
 * Copies UTF-8 text character by character through one shared filter, leaving out what the given
 * predicate matches.
 */
#include "mail/mime/text_cleaners.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "text/utf8_lossy.h"

namespace velta::mail {
namespace {

template <typename Drop>
std::string filter_chars(std::string_view s, Drop drop) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto n = static_cast<std::int64_t>(s.size());
    std::int64_t i = 0;
    while (i < n) {
        const std::int64_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // U8_NEXT gives a negative value for ill-formed bytes and has already moved i past them,
        // so the loop goes on; the predicate does not see them.
        if (c < 0) {
            out.append("\xEF\xBF\xBD");
            continue;
        }
        if (!drop(c)) out.append(s.data() + start, static_cast<std::size_t>(i - start));
    }
    return out;
}

}  // namespace

std::string remove_whitespace(std::string_view text) {
    return filter_chars(text, [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; });
}

// Tab, CR and LF fall in this range as well, so lines run together.
std::string remove_control_chars(std::string_view text) {
    return filter_chars(text, [](UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); });
}

}  // namespace velta::mail
