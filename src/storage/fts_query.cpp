#include "storage/fts_query.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace velta::storage {

namespace {

// Letters and digits of any script; everything else separates words.
bool is_word_char(UChar32 c) {
    if (c < 0) return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c < 0x80) return false;
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

std::optional<std::string> fts_query_terms(std::string_view text) {
    std::string out;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    int32_t i = 0;
    bool in_word = false;
    auto close = [&] {
        if (in_word) out += "\"*";
        in_word = false;
    };
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (!is_word_char(c)) {
            close();
            continue;
        }
        if (!in_word) {
            if (!out.empty()) out += ' ';
            // Words hold no quote, so the phrase needs no escaping inside.
            out += '"';
            in_word = true;
        }
        out.append(text.data() + start, static_cast<size_t>(i - start));
    }
    close();
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace velta::storage
