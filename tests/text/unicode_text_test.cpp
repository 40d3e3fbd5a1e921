// Lower-casing of mail text: ASCII by bytes, the rest by ICU's full mapping.
#include "text/unicode_text.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>

namespace velta::mail {
namespace {

// The reference the tests compare with: UTF-8 goes to UTF-16, is lowered and comes back. The root
// locale keeps the machine's language settings out of the result, and fromUTF8 turns a malformed
// byte into U+FFFD.
std::string icu_lower(const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

TEST(UnicodeLower, AsciiByBytesTheRestByIcu) {
    // Built one character at a time because the first is NUL, which would end a string literal
    // read as a C string.
    std::string every_ascii;
    for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
    EXPECT_EQ(unicode_lower(every_ascii), icu_lower(every_ascii));

    struct Case {
        std::string text, want;
    } cases[] = {
        {"Quarterly REPORT 2024: Re: FWD", "quarterly report 2024: re: fwd"},
        {"\xC3\x89" "COLE \xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9", "\xC3\xA9" "cole \xC3\xBCn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9"},
        {"\xC4\xB0STANBUL", "i\xCC\x87stanbul"},              // dotted capital I: i and a combining dot
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
        {"Mixed ASCII then \xC3\x80", "mixed ascii then \xC3\xA0"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The written-out value pins the result itself; the next check also ties it to the ICU
        // this test is linked with.
        EXPECT_EQ(unicode_lower(c.text), c.want);
        EXPECT_EQ(unicode_lower(c.text), icu_lower(c.text));
    }
}

}  // namespace
}  // namespace velta::mail
