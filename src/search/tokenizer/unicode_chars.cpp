/*
 * Converts text between UTF-8 and UTF-32 and answers questions about single characters from ICU's
 * Unicode data. Nothing is kept between calls, so the functions can be used in any order.
 * Lower-casing beyond ASCII and normalization run on ICU's UTF-16 strings, and from_icu brings
 * their results back to one element per character.
 */
#include "search/tokenizer/unicode_chars.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace velta::search::tok {

std::u32string utf32_from_utf8(std::string_view text) {
    std::u32string out;
    // An upper bound: every decoded character consumes at least one byte.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < n) {
        UChar32 c = 0;
        // U8_NEXT moves i past the character or the ill-formed bytes, so the loop always advances;
        // a negative c marks the ill-formed case.
        U8_NEXT(s, i, n, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

std::string utf8_of(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

// The lead byte carries the top bits and each following byte six more. For U+00E9, 0xE9 >> 6 is 3,
// giving 0xC3, and the low six bits, 0x29, give 0xA9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf8_from_utf32(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_punctuation(char32_t c) {
    // Unicode classes $, +, <, =, >, ^, `, | and ~ as symbols, so the category test alone would
    // miss them.
    if (c < 0x80 && ((c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~')))
        return true;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0;
}

bool is_numeric(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_mark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }

bool is_other(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_C_MASK) != 0; }

bool is_cjk_ideograph(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

namespace {

icu::UnicodeString to_icu(std::u32string_view text) {
    return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                         static_cast<std::int32_t>(text.size()));
}

std::u32string from_icu(const icu::UnicodeString& s) {
    std::u32string out;
    out.reserve(static_cast<std::size_t>(s.length()));
    for (std::int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        // A character above U+FFFF fills two UTF-16 units; stepping by one would push it twice.
        i += U16_LENGTH(c);
    }
    return out;
}

}  // namespace

std::u32string lower_each(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
            continue;
        }
        // The root locale keeps the result independent of the machine's language settings. U+0130
        // becomes i followed by U+0307, so the output can be longer than the input.
        icu::UnicodeString one(static_cast<UChar32>(c));
        one.toLower(icu::Locale::getRoot());
        out += from_icu(one);
    }
    return out;
}

std::u32string normalize_form(std::u32string_view text, NormalForm form) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = nullptr;
    switch (form) {
        case NormalForm::Nfc: n = icu::Normalizer2::getNFCInstance(status); break;
        case NormalForm::Nfd: n = icu::Normalizer2::getNFDInstance(status); break;
        case NormalForm::Nfkc: n = icu::Normalizer2::getNFKCInstance(status); break;
        case NormalForm::Nfkd: n = icu::Normalizer2::getNFKDInstance(status); break;
    }
    // When ICU fails the text comes back unchanged, and the caller gets no sign of it. The
    // instance belongs to ICU and must not be deleted.
    if (U_FAILURE(status) || !n) return std::u32string(text);
    const auto normalized = n->normalize(to_icu(text), status);
    if (U_FAILURE(status)) return std::u32string(text);
    return from_icu(normalized);
}

}  // namespace velta::search::tok
