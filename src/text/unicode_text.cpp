/*
 * Lower-cases text and trims white space by Unicode rules, using ICU only where plain ASCII
 * handling is not enough. The lower-casing functions return new strings. The trimming functions
 * return views into the caller's text, which must outlive them.
 */
#include "text/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace velta::mail {

std::string unicode_lower(std::string_view text) {
    // Most subjects and names are ASCII, whose only lower-casing is A-Z.
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) return ascii_lower(text);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the system language; Turkish rules, for
    // instance, would turn "I" into a dotless i.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Bytes of multi-byte UTF-8 characters are all 0x80 or above, so changing A-Z byte by byte cannot
// damage them.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim_unicode_space_start(std::string_view text) {
    int32_t i = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto n = static_cast<int32_t>(text.size());
    while (i < n) {
        // The decoder advances a copy, and i follows only once the character is known to be white
        // space. The first other character therefore stays in the result whole.
        int32_t next = i;
        UChar32 c;
        U8_NEXT(s, next, n, c);
        // A negative value means ill-formed UTF-8, which counts as text and stops the trimming.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        i = next;
    }
    return text.substr(static_cast<size_t>(i));
}

// Trims the start first and then walks back from the end. Text made only of white space is already
// empty by then, so the second loop does not run.
std::string_view trim_unicode_space(std::string_view text) {
    text = trim_unicode_space_start(text);
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto end = static_cast<int32_t>(text.size());
    while (end > 0) {
        int32_t prev = end;
        UChar32 c;
        // Steps back over a whole character: a trailing U+00A0 is removed as its two bytes, never
        // as half of it.
        U8_PREV(s, 0, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return text.substr(0, static_cast<size_t>(end));
}

}  // namespace velta::mail
