// The status check, the sign-in refusal classes and the UIDL parser.
#include <gtest/gtest.h>

#include "core/ui_language.h"
#include "mail/pop3/pop3_status.h"

namespace velta::pop3 {
namespace {

// Feeds literal status lines, errors and listings to free functions and compares the results, with
// no server or store involved. The tests follow a refusal on its way: a status line becomes a
// value or a CommandRefused error, the bracketed code is read from the raw line, and that code
// then decides whether the password is to blame or the server is only busy. The UI language is
// shared state, so tests that compare translated text set it first, and the one that changes it
// sets it back.
TEST(Pop3ExpectOk, StatusLines) {
    set_ui_language(UiLanguage::English);
    struct Case {
        std::string line;
        bool ok;
        std::string text;  // the value, or the error's display text
    } cases[] = {
        {"+OK", true, ""},
        {"+OKAY", true, "AY"},
        {"+OK  2 messages \t", true, "2 messages"},
        {"+ok", false, "POP3: RETR refused: +ok"},
        {"+O", false, "POP3: RETR refused: +O"},
        {"-ERR", false, "POP3: RETR refused: "},
        {"-ERR no such message", false, "POP3: RETR refused: no such message"},
        {"", false, "POP3: RETR refused: "},
        {"+OK caf\xff", true, "caf\xEF\xBF\xBD"},
    };
    // The value is whatever follows the three characters +OK, so "+OKAY" passes and yields "AY".
    // Blanks around the text are trimmed, "+ok" fails because case counts, and the invalid byte FF
    // comes back as U+FFFD, the bytes EF BF BD.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto r = pop3_expect_ok(c.line, "RETR");
        // Fatal, because the branches below read the value or the error, and only one of them
        // exists.
        ASSERT_EQ(r.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*r, c.text);
        } else {
            EXPECT_EQ(r.error().text(), c.text);
            EXPECT_EQ(r.error().reason(), SessionReason::CommandRefused);
        }
    }
}

TEST(Pop3ExpectOk, RefusalInEveryLanguage) {
    const std::pair<UiLanguage, std::string> cases[] = {
        {UiLanguage::French, "POP3: USER refusé : nope"},
        {UiLanguage::English, "POP3: USER refused: nope"},
        {UiLanguage::German, "POP3: USER abgelehnt: nope"},
    };
    for (const auto& [lang, text] : cases) {
        set_ui_language(lang);
        EXPECT_EQ(pop3_expect_ok("-ERR nope", "USER").error().text(), text);
    }
    // Tests that run later in the same process compare English text, so the last language of the
    // loop must not leak into them.
    set_ui_language(UiLanguage::English);
}

// A refusal turns into CredentialsRejected unless its text carries [IN-USE] or [SYS/TEMP] in
// capitals. A connection closed by the server counts as a rejected password too and changes its
// kind from Pop3 to Session, while time-outs and I/O errors pass through unchanged.
TEST(Pop3Classify, RetryCodesStayServerRefusals) {
    const auto refused = [](std::string t) { return AppError::session(std::move(t), SessionReason::CommandRefused); };
    struct Case {
        const char* what;
        AppError in;
        AppError::Kind kind;
        SessionReason reason;
    } cases[] = {
        {"wrong password", refused("POP3: authentication refused: [AUTH] bad"), AppError::Kind::Session,
         SessionReason::CredentialsRejected},
        {"in use", refused("POP3: authentication refused: [IN-USE] locked"), AppError::Kind::Session,
         SessionReason::CommandRefused},
        {"temporary", refused("POP3: authentication refused: [SYS/TEMP] later"), AppError::Kind::Session,
         SessionReason::CommandRefused},
        {"codes are case-sensitive", refused("POP3: x refused: [in-use]"), AppError::Kind::Session,
         SessionReason::CredentialsRejected},
        {"closed after PASS", AppError::pop3("connection closed by the server"), AppError::Kind::Session,
         SessionReason::CredentialsRejected},
        {"challenge with a retry code", AppError::pop3("XOAUTH2 refused: [SYS/TEMP]"), AppError::Kind::Pop3,
         SessionReason::Transport},
        {"time-out", AppError::session("POP3: timed out", SessionReason::Transport), AppError::Kind::Session,
         SessionReason::Transport},
        {"I/O", AppError::io("broken pipe"), AppError::Kind::Io, SessionReason::Transport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppError out = pop3_classify_response_code(c.in);
        EXPECT_EQ(out.text(), c.in.text());  // the user reads the same either way
        EXPECT_EQ(out.kind(), c.kind);
        EXPECT_EQ(out.reason(), c.reason);
    }
}

// The code counts only when it opens the text after -ERR, with extra blanks before it skipped. An
// unclosed bracket, blanks inside the brackets or a +OK line give an empty string rather than an
// error.
TEST(Pop3ResponseCode, TheBracketedCodeAtTheStartOfARefusal) {
    const struct {
        const char* line;
        const char* code;
    } cases[] = {
        {"-ERR [AUTH] Authentication failed.", "AUTH"},
        {"-ERR [SYS/TEMP] later", "SYS/TEMP"},
        {"-ERR  [IN-USE] locked", "IN-USE"},
        {"-ERR wrong [AUTH] later in the text", ""},
        {"-ERR [AUTH", ""},
        {"-ERR [not a code] x", ""},
        {"-ERR", ""},
        {"+OK [AUTH] fine", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(pop3_response_code(c.line), c.code);
    }
}

TEST(Pop3SignInRefused, MarksWithTheCodeAndTellsTemporaryRefusals) {
    const AppError refused =
        AppError::session("POP3: authentication refused: [AUTH] bad", SessionReason::CommandRefused);
    const AppError wrong = pop3_sign_in_refused(refused, "AUTH");
    EXPECT_EQ(wrong.text(), refused.text());
    EXPECT_EQ(wrong.reason(), SessionReason::CredentialsRejected);
    // Fatal, because the next line reads through the pointer.
    ASSERT_NE(wrong.sign_in_refusal(), nullptr);
    EXPECT_EQ(wrong.sign_in_refusal()->code, "AUTH");
    EXPECT_TRUE(wrong.is_refused_sign_in());

    const AppError busy = pop3_sign_in_refused(
        AppError::session("POP3: authentication refused: [IN-USE] locked", SessionReason::CommandRefused), "IN-USE");
    // The refusal is marked here as well, so a non-null mark alone does not mean a wrong password;
    // is_refused_sign_in() also takes the temporary flag into account.
    EXPECT_EQ(busy.reason(), SessionReason::CommandRefused);
    ASSERT_NE(busy.sign_in_refusal(), nullptr);
    EXPECT_TRUE(busy.sign_in_refusal()->temporary);
    EXPECT_FALSE(busy.is_refused_sign_in());
}

// A line counts when it holds a number that fits 32 bits, a separator and an id: 4294967295 is
// kept, 4294967296 is skipped, and so is a lone "5". The no-break space C2 A0 and the em space E2
// 80 83 separate as well. Duplicates survive the parser, so its caller has to deal with them.
TEST(Pop3ParseUidl, Listings) {
    struct Case {
        const char* what;
        std::string listing;
        std::vector<UidlEntry> want;
    } cases[] = {
        {"plain", "1 abc\r\n2 def\r\n", {{1, "abc"}, {2, "def"}}},
        {"plus sign, blank runs, extra fields", "  +7 \t x   y  \r\n", {{7, "x"}}},
        {"largest number", "4294967295 big\n", {{4294967295u, "big"}}},
        {"rejected lines skipped", "-1 a\nx b\n4294967296 c\n5\n\n+ d\n3 ok\n", {{3, "ok"}}},
        {"last line without LF", "1 a\n2 b", {{1, "a"}, {2, "b"}}},
        {"duplicates kept in order", "2 a\n1 a\n2 b\n", {{2, "a"}, {1, "a"}, {2, "b"}}},
        {"empty", "", {}},
        {"non-ASCII white space and ids", "1\xC2\xA0" "abc\n2 caf\xC3\xA9\n\xE2\x80\x83" "3 z\n", {{1, "abc"}, {2, "caf\xC3\xA9"}, {3, "z"}}},
        {"vertical tab and form feed separate", "4\vq\f\n", {{4, "q"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pop3_parse_uidl(c.listing), c.want);
    }
}

}  // namespace
}  // namespace velta::pop3
