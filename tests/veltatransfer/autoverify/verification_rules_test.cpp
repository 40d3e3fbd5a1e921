// How the verification mail and its code are recognised: codes in texts,
// subjects and bodies, the directory's headers, senders, the screening of
// fetched messages, the scan's folder lists and its small helpers.

#include <gtest/gtest.h>

#include "core/app_error.h"
#include "veltatransfer/autoverify/mail_screening.h"
#include "veltatransfer/autoverify/mailbox_steps.h"
#include "veltatransfer/autoverify/scan_folders.h"
#include "veltatransfer/autoverify/verification_rules.h"
#include "veltatransfer/autoverify/verification_scan.h"

namespace velta::autoverify {
namespace {

using Codes = std::vector<std::string>;

// A code is six digits, whole or split three and three by a single space, no-break space or narrow
// no-break space. A hyphen or two spaces break it, a seventh digit rules it out, and a repeated
// code is listed once.
TEST(VerificationCodes, FoundBetweenNonDigitsWithOneOptionalSeparator) {
    const std::vector<std::pair<std::string, Codes>> cases = {
        {"Votre code Corvane : 123456", {"123456"}},
        {"123 456", {"123456"}},
        {"123\u00A0456", {"123456"}},
        {"123\u202F456", {"123456"}},
        {"1234567", {}},
        {"123-456", {}},
        {"123  456", {}},
        {"code 123456 et encore 123456", {"123456"}},
        // The separator bounds the first code: the second is not looked for.
        {"123456 654321", {"123456"}},
        {"123456,654321", {"123456"}},
        {"123456 x 654321", {"123456", "654321"}},
        {"a123456b", {"123456"}},
        {"", {}},
    };
    for (const auto& [text, codes] : cases) EXPECT_EQ(find_verification_codes(text), codes) << text;
}

// Two different codes make the subject ambiguous and give nothing, while the same code twice
// counts as one. "123456 654321" still passes, because the space after the first code is used up
// as its end and the second is never seen; with "ou" in between both are found.
TEST(VerificationCodes, SubjectNeedsTheProductOneCodeAndNoReplyPrefix) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Votre code CORVANE : 123 456", "123456"},
        {"Corvane 123456 ou 654321", std::nullopt},
        {"Corvane 123456 654321", "123456"},
        {"Ton code 123456", std::nullopt},
        {"  RE: Corvane 123456", std::nullopt},
        {"Fwd: Corvane 123456", std::nullopt},
        {"re : Corvane 123456", std::nullopt},
        {"Corvane, code 123456 (123456)", "123456"},
    };
    for (const auto& [subject, code] : cases) EXPECT_EQ(subject_verification_code(subject), code) << subject;
}

// The prefix must stand at the start, after optional blanks, and needs its colon, with blanks
// allowed before it. So "reply" and a bare "re" don't count, nor does "re:" after another word.
TEST(VerificationCodes, ReplyAndForwardPrefixes) {
    for (std::string s : {"re:x", " RE:x", "Fw: x", "TR: x", "aw:x", "WG:x", "rv:x", "re : x", "FWD:x", "\tRe:x"})
        EXPECT_TRUE(is_reply_or_forward_subject(s)) << s;
    for (std::string s : {"re", "fw", "Re", "fwd", "reply", "Corvane re:", ""})
        EXPECT_FALSE(is_reply_or_forward_subject(s)) << s;
}

TEST(VerificationCodes, BodyLooksOnlyAtItsFirst4000Characters) {
    EXPECT_EQ(body_verification_code("Bonjour,\r\nvotre code : 482 913.\r\n"), "482913");
    EXPECT_EQ(body_verification_code("codes 111111 et 222222"), std::nullopt);
    // Accented letters are one character each, however many bytes.
    EXPECT_EQ(body_verification_code(std::string(3993, 'e') + " 123456"), "123456");
    // 3993 letters, a space and six digits make exactly 4000 characters. One letter more cuts the
    // last digit off, and the five that remain are no code.
    EXPECT_EQ(body_verification_code(std::string(3994, 'e') + " 123456"), std::nullopt);
    std::string accented;
    for (int i = 0; i < 3993; ++i) accented += "é";
    // The same 4000 characters, but 7993 bytes: a limit counted in bytes would miss the code.
    EXPECT_EQ(body_verification_code(accented + " 123456"), "123456");
}

// Names match in any case, a folded value is joined with a single space and trimmed, and the
// search ends at the blank line, so text in a body can't pass for a header.
TEST(VerificationHeaders, UnfoldedValueStopsAtTheEndOfTheBlock) {
    const std::string block =
        "From: a@b\r\nX-Corvane-Code:\r\n 123456  \r\nSubject: hello\r\n\tworld\r\n\r\nX-Late: after\r\n";
    EXPECT_EQ(header_value_unfolded(block, "x-corvane-code"), "123456");
    EXPECT_EQ(header_value_unfolded(block, "Subject"), "hello world");
    EXPECT_EQ(header_value_unfolded(block, "X-Late"), std::nullopt);
    // A folded line shaped like a field is part of the field before it.
    EXPECT_EQ(header_value_unfolded("Subject: a\r\n X-Corvane-Code: 1\r\n", "X-Corvane-Code"), std::nullopt);
    // Bytes that are not valid UTF-8 neither stop the search nor fail it: the odd line is passed
    // over and the cut-off letter in the value becomes U+FFFD.
    EXPECT_EQ(header_value_unfolded("Bad\xff: v\r\nX: caf\xc3\r\n", "X"), "caf\uFFFD");
}

// The nonce is compared exactly, so the same letters in upper case don't match. The code is
// stricter than in a subject: blanks around it are trimmed, but "654 321" with its separator is
// refused.
TEST(VerificationHeaders, CodeOnlyWithTheRequestsNonceAndSixDigits) {
    const std::string nonce(64, 'a');
    auto block = [&](const std::string& n, const std::string& code) {
        return "X-Corvane-Verify-Nonce: " + n + "\r\nX-Corvane-Code: " + code + "\r\n\r\n";
    };
    EXPECT_EQ(header_verification_code(block(nonce, " 654321 "), nonce), "654321");
    EXPECT_EQ(header_verification_code(block(std::string(64, 'A'), "654321"), nonce), std::nullopt);
    for (std::string bad : {"65432", "6543210", "65a321", "654 321"})
        EXPECT_EQ(header_verification_code(block(nonce, bad), nonce), std::nullopt) << bad;
    EXPECT_EQ(header_verification_code("X-Corvane-Code: 654321\r\n", nonce), std::nullopt);
}

// In "a <b> <c@d>" the span runs from the first < to the last >, giving "b> <c@d", which is no
// address. In "x> <y@z" the last > comes before the first <, so there is no span and the whole
// text is used, trimmed and in lower case.
TEST(VerificationSender, BareAddressBetweenTheFirstOpeningAndTheLastClosingBracket) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Corvane <Verify@Corvane.TEST>", "verify@corvane.test"},
        {"  verify@corvane.test ", "verify@corvane.test"},
        {"a <b> <c@d>", "b> <c@d"},
        {"x> <y@z", "x> <y@z"},
        {"\"Corvane\" <verify@corvane.test> trailing", "verify@corvane.test"},
    };
    for (const auto& [text, bare] : cases) EXPECT_EQ(normalize_sender_address(text), bare) << text;
}

TEST(VerificationSender, OnlyPlainAddressesGoIntoAnImapSearch) {
    EXPECT_TRUE(is_plain_sender_address("verify@corvane.test"));
    // The address becomes part of an IMAP command, where CRLF would end the line and start another
    // command. The explicit length 5 keeps the NUL inside the string; built from the bare literal
    // it would be the valid "a@b".
    for (const std::string& bad : std::vector<std::string>{"verify", "a@b@c", "a b@c", "a@b\r\nX LOGOUT", std::string("a@b\0c", 5), "caf\xc3\xa9@x.org",
                            "a@b\t", ""})
        EXPECT_FALSE(is_plain_sender_address(bad)) << bad;
}

// Each call to screen adds what it keeps to out, so a test can send several mails and check the
// sum. The 7 stands in as the message's UID.
struct Screening : ::testing::Test {
    static constexpr std::int64_t kAt = 1'800'000'000;
    ScreeningRequest request{"me@x.org", "verify@corvane.test", kAt};
    std::vector<VerificationCandidate> out;
    void screen(std::optional<std::int64_t> date, std::optional<std::string> from, std::optional<std::string> subject,
                const std::set<std::string>& tried = {}) {
        screen_verification_mail(request, ScreenedMail{date, std::move(from), std::move(subject), 7}, "INBOX", tried,
                                 out);
    }
};

TEST_F(Screening, KeepsTheSendersRecentMailWithOneCodeOrNone) {
    // Exactly 600 seconds before the request is the oldest date kept; one second more is set aside
    // in the next test.
    screen(kAt - 600, "Corvane <VERIFY@corvane.test>", "Corvane : 123 456");
    screen(kAt + 5, "verify@corvane.test", "Votre code Corvane");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].code, "123456");
    EXPECT_FALSE(out[0].needs_body);
    EXPECT_EQ(out[0].date, kAt - 600);
    // No code in the subject is not a refusal: the mail is kept with an empty code, to be looked
    // up in its body later.
    EXPECT_TRUE(out[1].needs_body);
    EXPECT_EQ(out[1].code, "");
}

// Each call changes one thing in a mail that would otherwise be kept: sender missing or different,
// date missing or 601 seconds early, reply prefix, no product name, two codes, or a code already
// tried. One wrong acceptance is enough to make out non-empty.
TEST_F(Screening, SetsAsideEverythingElse) {
    screen(kAt, std::nullopt, "Corvane 123456");
    screen(kAt, "other@corvane.test", "Corvane 123456");
    screen(std::nullopt, "verify@corvane.test", "Corvane 123456");
    screen(kAt - 601, "verify@corvane.test", "Corvane 123456");
    screen(kAt, "verify@corvane.test", "Re: Corvane 123456");
    screen(kAt, "verify@corvane.test", "Votre code 123456");
    screen(kAt, "verify@corvane.test", "Corvane 123456 ou 654321");
    screen(kAt, "verify@corvane.test", "Corvane 123456", {"123456"});
    EXPECT_TRUE(out.empty());
}

TEST(ScanFolders, InboxOnceJunkAndAllEveryRoundSentDraftsTrashAndNoselectNever) {
    auto entry = [](std::string name, std::vector<std::string> attrs = {}) {
        imap::ListEntry e;
        e.name = std::move(name);
        e.attributes = std::move(attrs);
        return e;
    };
    // "Weird" carries both \Junk and \Sent, and junk wins. "Pourriel" and "Brouillons" have no
    // attributes, so their names decide: the first is scanned as junk, the second skipped as
    // drafts. "Archives" can't be selected, but its child can and stays.
    const ScanFolders f = scan_folders_from_list({
        entry("inbox"), entry("Archives", {"\\Noselect", "\\HasChildren"}), entry("Archives/2026"),
        entry("Spam", {"\\Junk"}), entry("Weird", {"\\Junk", "\\Sent"}), entry("Tout", {"\\All"}),
        entry("Pourriel"), entry("Brouillons"), entry("Envoyés", {"\\Sent"}), entry("Corbeille", {"\\Trash"}),
        entry("Factures")});
    // The server's "inbox" comes out as INBOX, and only once.
    EXPECT_EQ(f.primary, (std::vector<std::string>{"INBOX", "Spam", "Weird", "Tout", "Pourriel"}));
    EXPECT_EQ(f.secondary, (std::vector<std::string>{"Archives/2026", "Factures"}));
}

TEST(ScanHelpers, SearchDateIsTheUtcCalendarDate) {
    // 2 March 2026 at 00:10 and 23:50 UTC, one day earlier.
    EXPECT_EQ(imap_search_date(1772410200 - 86400), "01-Mar-2026");
    // Both ends of one UTC day give the same date; a conversion to local time would move one of
    // them to a neighbouring day in most zones.
    EXPECT_EQ(imap_search_date(1772495400 - 86400), "01-Mar-2026");
    EXPECT_EQ(imap_search_date(0), "01-Jan-1970");
    // Quotes and backslashes are dropped rather than escaped, as both are special inside an IMAP
    // quoted string.
    EXPECT_EQ(without_quotes("a\"b\\c"), "abc");
}

// An IMAP error is judged by its text, in any case, and a session error by its reason: an
// unreadable reply is transient, a refused command is not, since sending it again would meet the
// same answer.
TEST(ScanHelpers, TransientErrorsAreThoseOfALostConnection) {
    EXPECT_TRUE(is_transient_autoverify_error(AppError::io("broken pipe")));
    EXPECT_TRUE(is_transient_autoverify_error(AppError::session("x", SessionReason::UnreadableReply)));
    EXPECT_TRUE(is_transient_autoverify_error(AppError::imap("BAD: Connection CLOSED by peer")));
    EXPECT_TRUE(is_transient_autoverify_error(step_time_limit_error()));
    EXPECT_FALSE(is_transient_autoverify_error(AppError::imap("BAD: unknown search key")));
    EXPECT_FALSE(is_transient_autoverify_error(AppError::session("refusé", SessionReason::CommandRefused)));
}

// A present subject is wrapped and quoted, so one that reads "None" can't be mistaken for a
// missing one, and the escaped line break keeps the result on one line.
TEST(ScanHelpers, SubjectDebugForm) {
    EXPECT_EQ(subject_debug_form(std::nullopt), "None");
    EXPECT_EQ(subject_debug_form("a \"b\" \\c\n"), "Some(\"a \\\"b\\\" \\\\c\\n\")");
}

}  // namespace
}  // namespace velta::autoverify
