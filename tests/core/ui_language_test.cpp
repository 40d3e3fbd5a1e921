/*
 * Checks how a language code is parsed and that error texts come out in the language set at the
 * time of the call. The language is shared state that outlives a test, so each test runs in a
 * fixture that resets it. The tests count on French at their start and switch only where they need
 * another language.
 */
#include "core/localized_errors.h"
#include "core/ui_language.h"

#include <gtest/gtest.h>

namespace velta {
namespace {

// Restores French after each case so the order of tests does not matter.
class UiLanguageTest : public ::testing::Test {
protected:
    void TearDown() override { set_ui_language(UiLanguage::French); }
};

// What stands before a hyphen or underscore must be exactly one of the three codes, in either
// case: "EN_us" gives English, while "eng", "e-n" and "-en" give nothing.
TEST_F(UiLanguageTest, ParseAcceptsCodesWithRegionAndBlanks) {
    using U = UiLanguage;
    // In the last row the literal is split because a hex escape runs on over hex digits and would
    // swallow the f of "fr". The stray byte is not a blank, so it is not trimmed away.
    const struct {
        const char* text;
        std::optional<U> want;
    } cases[] = {
        {"fr", U::French},        {"FR", U::French},       {"  en \t", U::English},
        {"en-GB", U::English},    {"de_AT", U::German},    {"EN_us", U::English},
        {"\u00a0de-AT\u3000", U::German},  // no-break and ideographic spaces
        {"\u2028en\u2029", U::English},    // line and paragraph separators
        {"eng", std::nullopt},    {"e-n", std::nullopt},   {"english", std::nullopt},
        {"", std::nullopt},       {"   ", std::nullopt},   {"es", std::nullopt},
        {"-en", std::nullopt},    {"f", std::nullopt},     {"\xff" "fr", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ui_language(c.text), c.want) << c.text;
}

// 7 names no language. Reading it back gives French, so code that chooses by language never meets
// an unknown value.
TEST_F(UiLanguageTest, OutOfRangeByteReadsAsFrench) {
    set_ui_language(static_cast<UiLanguage>(7));
    EXPECT_EQ(ui_language(), UiLanguage::French);
    EXPECT_EQ(localized("fr", "en", "de"), "fr");
}

TEST_F(UiLanguageTest, ErrorConstructorsFollowTheLanguage) {
    // An error of kind Message shows its text bare, while the Parse errors below carry a "parse: "
    // prefix that stays the same in each language.
    EXPECT_EQ(token_email_required(std::nullopt).error().text(),
              "adresse e-mail introuvable dans le jeton");
    EXPECT_EQ(*token_email_required("a@b.example"), "a@b.example");
    EXPECT_EQ(mldsa_error_text(42), "signature ML-DSA invalide");

    set_ui_language(UiLanguage::German);
    // The type is spelled out because nullopt gives the compiler nothing to deduce it from.
    auto missing = require_message_body<std::string>(std::nullopt);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), AppError::Kind::Parse);
    EXPECT_EQ(missing.error().text(), "parse: Nachricht ohne Inhalt");
    // A body that is present passes through unchanged, whatever the language.
    EXPECT_EQ(*require_message_body<std::string>(std::string("Body")), "Body");
    EXPECT_EQ(mldsa_error_text(), "ungültige ML-DSA-Signatur");

    set_ui_language(UiLanguage::English);
    EXPECT_EQ(token_email_required(std::nullopt).error().kind(), AppError::Kind::Message);
    EXPECT_EQ(token_email_required(std::nullopt).error().text(), "email address not found in the token");
    EXPECT_EQ(require_message_body<std::string>(std::nullopt).error().text(),
              "parse: message without body");
    EXPECT_EQ(mldsa_error_text(), "invalid ML-DSA signature");
}

}  // namespace
}  // namespace velta
