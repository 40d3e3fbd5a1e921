// Read receipts both ways: the receipt we write for a message the user
// confirms, and the reading of receipts that come back.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/ui_language.h"
#include "mail/mime/parsed_message.h"
#include "mail/receipts/mdn_report.h"
#include "mail/receipts/read_receipt.h"
#include "support/manual_clock.h"

namespace velta::mail {
namespace {

// Builds receipts with build_read_receipt, checks their raw bytes and what parse_message and
// parse_mdn_report read back, then gives the report parser hand-written messages. account and
// march_first fix the sender and the time, header_line picks one line out of the raw text, and
// receipt wraps notification fields in a small multipart/report. The UI language is shared state
// that outlives a test, so the test that switches it sets English again at its end.
Account account(std::optional<std::string> name = "Zoé Martin") {
    Account a;
    a.id = "acc";
    a.email = "zoe@example.org";
    a.display_name = std::move(name);
    return a;
}

// 2026-03-01 14:05:00 UTC, written in +01:00.
ParsedDate march_first() { return ParsedDate{1772373900, 60, false}; }

// Returns the whole line, name included, without its CRLF, or an empty string when the header is
// absent. The search starts with CRLF so that a name matches only at the start of a line; the very
// first header is therefore never found, and From is checked with starts_with instead. A folded
// header gives only its first physical line.
std::string header_line(const std::string& raw, std::string_view name) {
    const std::size_t at = raw.find("\r\n" + std::string(name) + ": ");
    if (at == std::string::npos) return {};
    const std::size_t start = at + 2;
    return raw.substr(start, raw.find("\r\n", start) - start);
}

TEST(BuildReadReceipt, WritesTheReportAndReadsBack) {
    set_ui_language(UiLanguage::English);
    // The doubled brackets are deliberate input: the headers below must carry exactly one pair,
    // and the parsed report none.
    auto raw = build_read_receipt(account(), "Paul <paul@example.net>", "<<orig@example.net>>", "Réunion",
                                  march_first());
    ASSERT_TRUE(raw.ok()) << raw.error().text();
    // The é in the default display name is not ASCII, so the name has to go out as an encoded
    // word.
    EXPECT_TRUE(raw->starts_with("From: =?UTF-8?B?"));
    // The request's display name never reaches our header: only the bare address.
    EXPECT_EQ(header_line(*raw, "To"), "To: <paul@example.net>");
    EXPECT_EQ(header_line(*raw, "In-Reply-To"), "In-Reply-To: <orig@example.net>");
    EXPECT_EQ(header_line(*raw, "References"), "References: <orig@example.net>");
    EXPECT_NE(raw->find("\r\nOriginal-Message-ID: <orig@example.net>\r\n"), std::string::npos);
    EXPECT_NE(raw->find("\r\nFinal-Recipient: rfc822;zoe@example.org\r\n"), std::string::npos);
    EXPECT_NE(raw->find("\r\nDisposition: manual-action/MDN-sent-manually; displayed\r\n"), std::string::npos);
    EXPECT_NE(raw->find("Content-Type: multipart/report; report-type=disposition-notification;\r\n boundary=\"corvane-mdn-"),
              std::string::npos);
    EXPECT_EQ(raw->find("\n\n"), std::string::npos);  // CRLF only
    for (std::size_t i = 0; i < raw->size(); ++i)
        if ((*raw)[i] == '\n') { ASSERT_EQ((*raw)[i - 1], '\r'); }

    auto parsed = parse_message(*raw);
    ASSERT_TRUE(parsed);
    // The UI language is English here, yet subject and body are expected in French: the receipt's
    // own wording does not follow that setting.
    EXPECT_EQ(parsed->subject(), "Lu : Réunion");
    ASSERT_TRUE(parsed->date());
    EXPECT_EQ(parsed->date()->unix_seconds, 1772373900);
    EXPECT_EQ(parsed->date()->offset_minutes, 60);
    ASSERT_TRUE(parsed->body_text());
    // The time is shown in the offset of the given date, not in UTC: 14:05 UTC plus 60 minutes
    // gives 15:05.
    EXPECT_NE(parsed->body_text()->find("Votre message « Réunion » a été lu par zoe@example.org le 01/03/2026 à 15:05."),
              std::string::npos);

    auto report = parse_mdn_report(*raw);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->message_id, "orig@example.net");
    EXPECT_EQ(report->recipient, "zoe@example.org");
    EXPECT_EQ(report->disposition, "displayed");
    EXPECT_EQ(report->at, 1772373900);
}

TEST(BuildReadReceipt, SubjectSenderAndReferenceEdges) {
    // A display name of blanks counts as none, so From is the bare address. Without an id, the
    // fields that would refer to the original are left out altogether, not written empty.
    auto no_subject = build_read_receipt(account("   "), "paul@example.net", std::nullopt, std::nullopt, march_first());
    ASSERT_TRUE(no_subject.ok());
    EXPECT_TRUE(no_subject->starts_with("From: zoe@example.org\r\n"));
    EXPECT_EQ(parse_message(*no_subject)->subject(), "Lu : (sans objet)");
    EXPECT_EQ(no_subject->find("In-Reply-To"), std::string::npos);
    EXPECT_EQ(no_subject->find("Original-Message-ID"), std::string::npos);

    // An empty subject is not a missing one: nullopt gives the "(sans objet)" text, while ""
    // leaves nothing after the prefix. The id "<>" is empty once its brackets are gone and counts
    // as no id.
    auto empty_subject = build_read_receipt(account(), "paul@example.net", "<>", "", march_first());
    ASSERT_TRUE(empty_subject.ok());
    EXPECT_EQ(parse_message(*empty_subject)->subject(), "Lu : ");
    EXPECT_EQ(empty_subject->find("References"), std::string::npos);

    // Unlike a bad address, an id with a line break does not make the build fail; the receipt is
    // still written, with no trace of the injected text.
    auto broken_id = build_read_receipt(account(), "paul@example.net", "<a@b\r\nBcc: x@y>", "s", march_first());
    ASSERT_TRUE(broken_id.ok());
    EXPECT_EQ(broken_id->find("Bcc"), std::string::npos);
}

TEST(BuildReadReceipt, RefusesAddressesThatCouldSteerTheMessage) {
    struct Case {
        UiLanguage lang;
        const char* address;
        const char* text;
    } cases[] = {
        {UiLanguage::English, "paul@example.net\r\nBcc: eve@example.com", "invalid: invalid read receipt address: "},
        {UiLanguage::French, "paul.example.net", "invalid: adresse d'accusé invalide : "},
        {UiLanguage::German, "Paul <paul@example.net", "invalid: ungültige Adresse für die Lesebestätigung: "},
        {UiLanguage::English, "a@b@c", "invalid: invalid read receipt address: "},
    };
    // The error must quote the address exactly as it was passed in, line break included, after a
    // text in the language set just before the call.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        set_ui_language(c.lang);
        auto r = build_read_receipt(account(), c.address, "<m@x>", "s", march_first());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), std::string(c.text) + c.address);
    }
    set_ui_language(UiLanguage::English);
}

// Both arguments must bring their own CRLF after each line: extra_headers is followed directly by
// MIME-Version, and the CRLF added after fields belongs to the closing boundary. The mixed-case
// From lets a case show that the fallback recipient is lowercased.
std::string receipt(const std::string& extra_headers, const std::string& fields) {
    return "From: Paul <Paul@Example.NET>\r\n" + extra_headers +
           "MIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=disposition-notification; boundary=\"b\"\r\n"
           "\r\n--b\r\nContent-Type: text/plain\r\n\r\nRead.\r\n--b\r\n"
           "Content-Type: message/disposition-notification\r\n\r\n" +
           fields + "\r\n--b--\r\n";
}

TEST(ParseMdnReport, Fields) {
    test::ManualClock clock;
    // 5000 is what a receipt without a Date must get. The dated case expects 1000 instead
    // (00:16:40 is 16 * 60 + 40 seconds), so the two sources cannot be confused.
    clock.set_system_now(SystemTime(std::chrono::seconds(5000)));
    struct Case {
        const char* what;
        std::string raw;
        std::optional<MdnReport> want;
    } cases[] = {
        {"original id, bracketed mixed-case recipient, automatic deletion",
         receipt("Date: Thu, 01 Jan 1970 00:16:40 +0000\r\n",
                 "Final-Recipient: rfc822; <Ann.B@Example.ORG>\r\nOriginal-Message-ID: <m1@x.org>\r\n"
                 "Disposition: automatic-action/MDN-sent-automatically; deleted\r\n"),
         MdnReport{"m1@x.org", "ann.b@example.org", "deleted", 1000}},
        {"no disposition: displayed; no date: the clock; folded original id",
         receipt("", "Final-Recipient: rfc822;ann@x.org\r\nOriginal-Message-ID:\r\n <m2@x.org>\r\n"),
         MdnReport{"m2@x.org", "ann@x.org", "displayed", 5000}},
        {"no original id: In-Reply-To",
         receipt("In-Reply-To: <irt@x.org> <other@x.org>\r\n", "Final-Recipient: rfc822;ann@x.org\r\n"),
         MdnReport{"irt@x.org", "ann@x.org", "displayed", 5000}},
        {"then the last of References",
         receipt("References: <r1@x.org> <r2@x.org>\r\n", "Original-Recipient: rfc822;orig@x.org\r\n"),
         MdnReport{"r2@x.org", "orig@x.org", "displayed", 5000}},
        {"no recipient field: the From address",
         receipt("", "Original-Message-ID: <m3@x.org>\r\n"), MdnReport{"m3@x.org", "paul@example.net", "displayed", 5000}},
        {"later field wins", receipt("", "Original-Message-ID: <a@x.org>\r\nOriginal-Message-ID: <b@x.org>\r\n"
                                          "Final-Recipient: rfc822;ann@x.org\r\n"),
         MdnReport{"b@x.org", "ann@x.org", "displayed", 5000}},
        {"no id anywhere", receipt("", "Final-Recipient: rfc822;ann@x.org\r\n"), std::nullopt},
        {"bracket-only original id, no In-Reply-To",
         receipt("", "Original-Message-ID: <>\r\nFinal-Recipient: rfc822;ann@x.org\r\n"), std::nullopt},
        {"no notification part",
         "From: a@x.org\r\nIn-Reply-To: <m@x.org>\r\nContent-Type: text/plain\r\n\r\nDisposition: displayed\r\n",
         std::nullopt},
    };
    // The cases fix the order of fallbacks: the id comes from Original-Message-ID, then the first
    // id of In-Reply-To, then the last of References; the recipient from Final-Recipient, then
    // Original-Recipient, then From.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse_mdn_report(c.raw, clock), c.want);
    }
}

// The type is what follows the semicolon, or the whole value without one, cut at a slash, trimmed
// and lowercased. The semicolon has to be handled first: in the second value a slash also stands
// before it, and cutting there would leave "automatic-action".
TEST(ParseMdnReport, DispositionType) {
    EXPECT_EQ(mdn_disposition_type("manual-action/MDN-sent-manually; displayed"), "displayed");
    EXPECT_EQ(mdn_disposition_type("automatic-action/MDN-sent-automatically; Deleted/expired"), "deleted");
    EXPECT_EQ(mdn_disposition_type("  Dispatched "), "dispatched");
}

}  // namespace
}  // namespace velta::mail
