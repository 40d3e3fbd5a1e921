// Delivery-status reports and bounces read into the sent message's id and
// one outcome per recipient.
#include <gtest/gtest.h>

#include "mail/delivery/delivery_status.h"
#include "support/manual_clock.h"

namespace velta::mail {
namespace {

// The text part names an address that occurs in no expected result: once a report has a status
// part, its prose must not supply recipients. The original is a complete part with its own
// delimiter line, or empty. Passing own headers replaces the default date, which is 1000 seconds
// after the epoch.
std::string report(const std::string& status_part, const std::string& original = "",
                   const std::string& own_headers = "Date: Thu, 01 Jan 1970 00:16:40 +0000\r\n") {
    return "From: MAILER-DAEMON@mx.example.org\r\n" + own_headers +
           "MIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=delivery-status; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nDelivery failed for someone@else.example.\r\n"
           "--b\r\nContent-Type: message/delivery-status\r\n\r\n" +
           status_part + "\r\n" + original + "--b--\r\n";
}

// Brings its own opening delimiter, so it can be put straight between the status part and the
// closing delimiter in report.
std::string headers_part(const std::string& id) {
    return "--b\r\nContent-Type: text/rfc822-headers\r\n\r\nFrom: me@test.local\r\nMessage-ID: " + id +
           "\r\nSubject: hi\r\n\r\n";
}

// A diagnostic of nullopt means the report gave none; action and status use an empty string for
// that.
RecipientStatus entry(std::string who, std::string action, std::string status, std::optional<std::string> diag) {
    return RecipientStatus{std::move(who), std::move(action), std::move(status), std::move(diag)};
}

TEST(DeliveryStatusReport, StandardReports) {
    test::ManualClock clock;
    // Differs from the dates in the reports, 1000 and 2000, so a result of 9000 proves that the
    // time came from the clock.
    clock.set_system_now(SystemTime(std::chrono::seconds(9000)));
    // In the first case bob has two groups, failed and later delivered; the first one counts, and
    // the order of the groups is kept. The folded diagnostic line is joined with a single space,
    // and the address loses its brackets and capitals.
    struct Case {
        const char* what;
        // The id is looked for in the attached original first, then in the envelope id if it
        // contains an @, then in In-Reply-To. With two attached messages the first is used.
        // Without an id there is no result, as the outcome could not be tied to a sent message.
        std::string raw;
        std::optional<DeliveryStatusReport> want;
    } cases[] = {
        {"two groups in order, id from the attached headers",
         report("Reporting-MTA: dns; mx.example.org\r\n\r\n"
                "Final-Recipient: rfc822; <Bob@Example.NET>\r\nAction: failed\r\nStatus: 5.1.1\r\n"
                "Diagnostic-Code: smtp; 550 5.1.1 <bob@example.net>:\r\n  user unknown\r\n\r\n"
                "Final-Recipient: rfc822; carol@example.net\r\nAction: delayed\r\nStatus: 4.4.7\r\n\r\n"
                "Final-Recipient: rfc822; bob@example.net\r\nAction: delivered\r\nStatus: 2.0.0\r\n",
                headers_part("<sent-1@test.local>")),
         DeliveryStatusReport{"sent-1@test.local",
                              {entry("bob@example.net", "failed", "5.1.1", "550 5.1.1 <bob@example.net>: user unknown"),
                               entry("carol@example.net", "delayed", "4.4.7", std::nullopt)},
                              1000}},
        {"actions from status or diagnostic; no action nor status: nothing; bare postmaster: nothing",
         report("Original-Envelope-Id: <env-2@test.local>\r\n\r\n"
                "Final-Recipient: rfc822;a@x.org\r\nStatus: 5.1.1\r\n\r\n"
                "Final-Recipient: rfc822;b@x.org\r\nStatus: 2.0.0\r\n\r\n"
                "Final-Recipient: rfc822;c@x.org\r\nDiagnostic-Code: smtp; 550 5.7.1 blocked\r\n\r\n"
                "Final-Recipient: rfc822;d@x.org\r\n\r\n"
                "Final-Recipient: rfc822;e@x.org\r\nAction: Failed\r\n\r\n"
                "Final-Recipient: rfc822;f@x.org\r\nAction:\r\nStatus: 5.0.0\r\n\r\n"
                "Final-Recipient: rfc822;postmaster\r\nAction: failed\r\nStatus: 5.0.0\r\n"),
         DeliveryStatusReport{"env-2@test.local",
                              {entry("a@x.org", "failed", "5.1.1", std::nullopt),
                               entry("b@x.org", "delivered", "2.0.0", std::nullopt),
                               entry("c@x.org", "failed", "5.7.1", "550 5.7.1 blocked"),
                               entry("e@x.org", "failed", "", std::nullopt), entry("f@x.org", "", "5.0.0", std::nullopt)},
                              1000}},
        {"envelope id without @ is not used: In-Reply-To; last-attempt-date skips a bad one",
         report("Original-Envelope-Id: 12345\r\n\r\nFinal-Recipient: rfc822;a@x.org\r\nAction: failed\r\n"
                "Last-Attempt-Date: not a date\r\nLast-Attempt-Date: Thu, 01 Jan 1970 00:33:20 +0000\r\n",
                "", "In-Reply-To: <irt@test.local>\r\n"),
         DeliveryStatusReport{"irt@test.local", {entry("a@x.org", "failed", "", std::nullopt)}, 2000}},
        {"attached message wins over envelope id and In-Reply-To; no date: the clock",
         report("Original-Envelope-Id: <env@test.local>\r\n\r\nFinal-Recipient: rfc822;a@x.org\r\nAction: failed\r\n",
                "--b\r\nContent-Type: message/rfc822\r\n\r\nMessage-ID: <attached@test.local>\r\nSubject: x\r\n\r\nbody\r\n"
                "--b\r\nContent-Type: message/rfc822\r\n\r\nMessage-ID: <second@test.local>\r\n\r\nbody\r\n",
                "In-Reply-To: <irt@test.local>\r\n"),
         DeliveryStatusReport{"attached@test.local", {entry("a@x.org", "failed", "", std::nullopt)}, 9000}},
        {"a report whose status part names nobody: nothing, its text not searched",
         report("Reporting-MTA: dns; mx.example.org\r\n", headers_part("<s@test.local>")), std::nullopt},
        {"no id anywhere: nothing",
         report("Final-Recipient: rfc822;a@x.org\r\nAction: failed\r\n", "", ""), std::nullopt},
        {"not a message at all", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse_delivery_status_report(c.raw, clock), c.want);
    }
}

// A single text part with no report type, so the recipient, code and original id have to be found
// in the prose. The date again stands for 1000.
std::string bounce(const std::string& body) {
    return "From: Mail Delivery System <MAILER-DAEMON@mx.example.org>\r\nSubject: Undelivered Mail\r\n"
           "Date: Thu, 01 Jan 1970 00:16:40 +0000\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
           body;
}

TEST(DeliveryStatusReport, PlainTextBounces) {
    struct Case {
        const char* what;
        std::string raw;
        // A bare reply code gives its first digit and two zeros: 550 becomes 5.0.0 and failed, 421
        // becomes 4.0.0 and delayed. Without a code the wording decides, and temporary beats
        // failed. A text with neither gives nullopt, and 250 does not count as a code, so ordinary
        // mail does not turn into a bounce.
        std::optional<DeliveryStatusReport> want;
    } cases[] = {
        {"address, code and the quoted original's id",
         bounce("Your message could not be delivered to <Bob@Example.NET>: 550 5.1.1 user unknown\r\n"
                "Contact postmaster@mx.example.org for help.\r\n"
                "----- Original message -----\r\n> To: other@example.net\r\n> Message-ID: <sent-9@test.local>\r\n"),
         DeliveryStatusReport{"sent-9@test.local",
                              {entry("bob@example.net", "failed", "5.1.1",
                                     "Your message could not be delivered to <Bob@Example.NET>: 550 5.1.1 user unknown")},
                              1000}},
        {"a bare reply code gives x.0.0 and its line",
         bounce("Delivery to ann@x.org failed.\r\n550: mailbox unavailable\r\n\r\nMessage-ID: <q@test.local>\r\n"),
         DeliveryStatusReport{"q@test.local", {entry("ann@x.org", "failed", "5.0.0", std::nullopt)}, 1000}},
        {"no code, temporary and failed: delayed first",
         bounce("Temporary problem, delivery to ann@x.org failed so far.\r\nFrom: me@test.local\r\n"
                "Message-ID: <t@test.local>\r\n"),
         DeliveryStatusReport{"t@test.local", {entry("ann@x.org", "delayed", "", std::nullopt)}, 1000}},
        {"Ursprüngliche Nachricht starts the quote; addresses below it are not recipients",
         bounce("Unzustellbar: 421- ann@x.org\r\n--- URSPRüNGLICHE NACHRICHT ---\r\nTo: bob@x.org\r\n"
                "Message-ID: <u@test.local>\r\n"),
         DeliveryStatusReport{"u@test.local", {entry("ann@x.org", "delayed", "4.0.0", std::nullopt)}, 1000}},
        {"neither code nor phrase: nothing", bounce("Hello ann@x.org\r\nMessage-ID: <n@test.local>\r\n"), std::nullopt},
        {"a 250 line is no code", bounce("250 ok ann@x.org\r\nMessage-ID: <n@test.local>\r\n"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No clock is passed here; every bounce carries a date, so the current time can't affect
        // the results.
        EXPECT_EQ(parse_delivery_status_report(c.raw), c.want);
    }
}

TEST(DeliveryStatusReport, TextHelpers) {
    struct Code {
        const char* text;
        std::optional<std::string> want;
    } codes[] = {
        {"smtp; 550 5.1.1 user unknown", "5.1.1"}, {"4.04.007", "4.04.007"}, {"5.1.1.2", std::nullopt},
        {"15.1.1", std::nullopt},   {"5.1.1234", std::nullopt},  {"3.1.1", std::nullopt},
        {"12.0.0 then 5.2.2.", "5.2.2"}, {"x2.0.0", "2.0.0"}, {"5.1.1.", "5.1.1"},
    };
    for (const auto& c : codes) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(extract_status_code(c.text), c.want);
    }
    EXPECT_EQ(strip_type_prefix("rfc822; <Bob@X.org>"), "Bob@X.org");
    // Brackets are removed when they enclose the entire rest, as in the line above; inside a
    // longer text they are part of the message and stay.
    EXPECT_EQ(strip_type_prefix("smtp; 550 <a@b> unknown"), "550 <a@b> unknown");
    EXPECT_EQ(strip_type_prefix("rfc822; <>"), "");
    const std::string text = "Sorry.\nThe copy of the message follows\nx";
    // The result is the offset where the quoting line starts: "Sorry." and its line break take up
    // 0 to 6, so the line starts at 7.
    EXPECT_EQ(find_quoted_original(text), 7u);
    // Letter case and leading blanks don't matter, and the offset is that of the line, 0, not that
    // of the word, 2.
    EXPECT_EQ(find_quoted_original("  DATE: today"), 0u);
    // When nothing is quoted the result is the length of the text, 12, so everything before the
    // offset is then the whole text.
    EXPECT_EQ(find_quoted_original("nothing here"), 12u);
}

}  // namespace
}  // namespace velta::mail
