// The delivery-report scan of INBOX on the scripted server: chunking, the
// size split, the marker, and which reports it believes.
#include <gtest/gtest.h>

#include "mail/delivery/delivery_scan.h"
#include "mail/imap/summary_fetch.h"
#include "mail/receipts/scan_harness.h"
#include "storage/db/delivery.h"
#include "storage/db/settings.h"

namespace velta::mail {
namespace {

using namespace testing;

// This is the section name the scripted server puts before the header block in its replies. It has
// to be spelled like the section of a real reply to this request, field names and their order
// included.
const std::string kHeaders = "BODY[HEADER.FIELDS (CONTENT-TYPE CONTENT-DISPOSITION REFERENCES LIST-UNSUBSCRIBE LIST-ID "
                             "PRECEDENCE AUTO-SUBMITTED X-MAILER X-CAMPAIGN X-CAMPAIGNID X-MC-USER X-MAILCHIMP-CAMPAIGN "
                             "X-SG-EID X-MAILGUN-TAG X-MAILIN-CAMPAIGN X-KLAVIYO X-HS-CAMPAIGN X-MARKETING X-AUTOREPLY "
                             "X-AUTORESPOND IMPORTANCE PRIORITY X-PRIORITY EXPIRES)]";
// The closing blank line lets this serve both as a complete header block in header_reply and as
// the end of the top headers in dsn, whose delimiter lines rely on the boundary b given here.
const std::string kReportType = "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b\"\r\n\r\n";

// The message id goes into the envelope unchanged, so a caller passes it with its double quotes,
// or NIL for none. The sender is mailer-daemon in all these replies: even a text/plain message
// gets past the cheap check tested further down, and must be turned away by the full reading.
std::string header_reply(std::uint32_t uid, const std::string& block, const std::string& message_id = "NIL") {
    return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
           " FLAGS () ENVELOPE (NIL \"Failure\" ((\"Daemon\" NIL \"mailer-daemon\" \"mx.test\")) NIL NIL NIL NIL NIL "
           "NIL " + message_id + ") " + kHeaders + " " + literal_of(block) + ")";
}

// Builds a three-part report: a text for people, the status fields and the headers of the
// original. The recipient is inserted as given, so a test can add angle brackets or capitals,
// while the original id gets its brackets here. The date is 1000 seconds after the epoch.
std::string dsn(const std::string& recipient, const std::string& original, const std::string& action = "failed",
                const std::string& status = "5.1.1") {
    return "From: MAILER-DAEMON@mx.test\r\nDate: Thu, 01 Jan 1970 00:16:40 +0000\r\nMIME-Version: 1.0\r\n" + kReportType +
           "--b\r\nContent-Type: text/plain\r\n\r\nSorry.\r\n--b\r\nContent-Type: message/delivery-status\r\n\r\n"
           "Reporting-MTA: dns; mx.test\r\n\r\nFinal-Recipient: rfc822; " + recipient + "\r\nAction: " + action +
           "\r\nStatus: " + status + "\r\n\r\n--b\r\nContent-Type: text/rfc822-headers\r\n\r\nMessage-ID: <" + original +
           ">\r\n\r\n--b--\r\n";
}

// Both ends are included: 1 and 3 give "1,2,3". A start above the end gives an empty string.
std::string uid_list(std::uint32_t from, std::uint32_t to) {
    std::string out;
    for (std::uint32_t u = from; u <= to; ++u) out += (u > from ? "," : "") + std::to_string(u);
    return out;
}

// Each test gets its own harness and database, with one request on record. A report counts only if
// it names this message and this recipient.
struct DeliveryScan : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(storage::db_save_delivery_request(*h.db, "acc", "<sent@test.local>", {"Bob@X.org"}, 1).ok());
    }
    // Runs the scan to its end on the harness loop. The tests expect true when a report was newly
    // stored and false when nothing was, be it through a failure, a quiet mailbox or a repeated
    // report.
    bool scan(imap::ImapSession& s) { return h.loop.run(scan_delivery_reports(h.env(), h.account, s)); }
    ScanHarness h;
};

TEST_F(DeliveryScan, StoresReportsOfRequestedMessagesOnly) {
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.on("UID SEARCH UID 1:*", {"* SEARCH 2 4 6", "$TAG OK done"});
    // All three messages are fetched with headers, but UID 4 is plain text and its subject is no
    // bounce subject, so it is missing from the size and body requests that follow.
    s.on("UID FETCH 2,4,6 " + std::string(imap::kHeadersOnlyItems),
         {header_reply(2, kReportType, "\"<n1@mx.test>\""), header_reply(4, "Content-Type: text/plain\r\n\r\n"),
          header_reply(6, kReportType), "$TAG OK done"});
    // 700 bytes is below the size limit, so both reports are then requested whole, in one command.
    s.on("UID FETCH 2,6 (UID RFC822.SIZE)", {size_reply(2, 700), size_reply(6, 700), "$TAG OK done"});
    s.on("UID FETCH 2,6 (UID BODY.PEEK[])",
         {fetch_reply(2, "BODY[]", dsn("<Bob@X.org>", "sent@test.local")),
          // Crafted: a message the account never sent, a recipient it never had.
          fetch_reply(6, "BODY[]", dsn("carol@x.org", "sent@test.local")), "$TAG OK done"});
    auto session = h.signed_in(s);
    EXPECT_TRUE(scan(*session));
    EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
    EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
    // The marker is the next UID to look at: the highest one seen, 6, plus 1. It moves past UID 6
    // although nothing was stored for it, so a report that was not believed is not fetched again.
    EXPECT_EQ(h.setting("dsn_uid:acc"), "7");
    auto rows = storage::db_list_delivery_reports(*h.db, "acc");
    ASSERT_TRUE(rows.ok());
    // Two reports came in and one row remains. Carol was no recipient of the request, so her
    // report is dropped even though it names a message that was really sent.
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].message_id, "sent@test.local");
    EXPECT_EQ((*rows)[0].report.recipient, "bob@x.org");
    EXPECT_EQ((*rows)[0].report.action, "failed");
    EXPECT_EQ((*rows)[0].report.status, "5.1.1");
    // The notice ties the report's own Message-ID, taken from the envelope in the header reply, to
    // the message it is about.
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM delivery_notices WHERE notice_id = 'n1@mx.test' "
                      "AND original_id = 'sent@test.local'"),
              1);

    // A repeated run over the same report changes nothing.
    ASSERT_TRUE(storage::db_set_setting(*h.db, "dsn_uid:acc", "x").ok());
    // The marker was just set to x, which is no number. The scan then starts from UID 1 again, as
    // the expected search shows.
    Server again(h.loop.executor(), Server::Mode::Tls);
    again.on("UID SEARCH UID 1:*", {"* SEARCH 2", "$TAG OK done"});
    // The space after the 2 closes the UID list, so a request for a longer list such as 2,4 would
    // not fit this step.
    again.on("UID FETCH 2 ", {header_reply(2, kReportType), "$TAG OK done"});
    again.on("UID FETCH 2 (UID RFC822.SIZE)", {size_reply(2, 700), "$TAG OK done"});
    again.on("UID FETCH 2 (UID BODY.PEEK[])", {fetch_reply(2, "BODY[]", dsn("bob@x.org", "sent@test.local")),
                                               "$TAG OK done"});
    auto second = h.signed_in(again);
    // The row and the outcome are already there, so there is no news to tell, yet the marker still
    // moves on to 2 + 1.
    EXPECT_FALSE(scan(*second));
    EXPECT_EQ(h.setting("dsn_uid:acc"), "3");
}

TEST_F(DeliveryScan, ChunksOfFiveHundredAndTheSizeSplit) {
    Server s(h.loop.executor(), Server::Mode::Tls);
    std::string all;
    // 1234 messages make two full header requests of 500 and a last one of 234.
    for (std::uint32_t u = 1; u <= 1234; ++u) all += " " + std::to_string(u);
    s.on("UID SEARCH UID 1:*", {"* SEARCH" + all, "$TAG OK done"});
    // Reports turn up in the first and the last chunk. Their UIDs are collected over all chunks,
    // so there is one size request for 1, 2 and 1234 and not one per chunk.
    std::vector<std::string> first{header_reply(1, kReportType), header_reply(2, kReportType)};
    first.push_back("$TAG OK done");
    s.on("UID FETCH " + uid_list(1, 500) + " ", first);
    s.on("UID FETCH " + uid_list(501, 1000) + " ", {"$TAG OK done"});
    s.on("UID FETCH " + uid_list(1001, 1234) + " ", {header_reply(1234, kReportType), "$TAG OK done"});
    // The sizes sit on both sides of the limit: 131072 bytes still counts as whole, 131073 is one
    // too many. UID 1234 gets no size at all and is treated like a large message, so an unknown
    // size can't lead to an unbounded download.
    s.on("UID FETCH 1,2,1234 (UID RFC822.SIZE)", {size_reply(1, 131072), size_reply(2, 131073), "$TAG OK done"});
    // The server answers without a body for UID 1. That is no failure: the scan goes on to the
    // partial request.
    s.on("UID FETCH 1 (UID BODY.PEEK[])", {"$TAG OK done"});
    // The reply names only the start offset, <0>, as IMAP does, while the request also gives the
    // length. The report is read from this first piece, and as it is the only body delivered, the
    // true result below rests on it.
    s.on("UID FETCH 2,1234 (UID BODY.PEEK[]<0.131072>)",
         {fetch_reply(1234, "BODY[]<0>", dsn("bob@x.org", "sent@test.local", "delayed", "4.4.7")), "$TAG OK done"});
    auto session = h.signed_in(s);
    EXPECT_TRUE(scan(*session));
    EXPECT_EQ(s.steps_left(), 0u) << s.received_text().substr(0, 400);
    EXPECT_EQ(h.setting("dsn_uid:acc"), "1235");
}

TEST_F(DeliveryScan, FailuresAndQuietRuns) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::vector<std::string>>> script;
        // Runs start at marker 1. It may move only when the work was completed: a refused search
        // or body fetch leaves it at 1 so that the next run tries again, while a mail that proved
        // to be no report moves it to 3 + 1 = 4.
        std::string marker;
    } cases[] = {
        {"search refused", {{"UID SEARCH", {"$TAG NO no"}}}, "1"},
        {"nothing new: the last message below the marker", {{"UID SEARCH", {"* SEARCH", "$TAG OK done"}}}, "1"},
        {"new mail without reports: marker moves, no body",
         {{"UID SEARCH", {"* SEARCH 3", "$TAG OK done"}},
          {"UID FETCH 3 ", {header_reply(3, "Content-Type: text/plain\r\n\r\n"), "$TAG OK done"}}},
         "4"},
        {"body fetch refused keeps the marker",
         {{"UID SEARCH", {"* SEARCH 3", "$TAG OK done"}},
          {"UID FETCH 3 (UID FLAGS ENVELOPE", {header_reply(3, kReportType), "$TAG OK done"}},
          {"UID FETCH 3 (UID RFC822.SIZE)", {size_reply(3, 5), "$TAG OK done"}},
          {"UID FETCH 3 (UID BODY.PEEK[])", {"$TAG NO later"}}},
         "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one database. Without this reset, the 4 left by the case before would
        // change the search of the next one.
        ASSERT_TRUE(storage::db_set_setting(*h.db, "dsn_uid:acc", "1").ok());
        Server s(h.loop.executor(), Server::Mode::Tls);
        for (const auto& [expect, reply] : c.script) s.on(expect, reply);
        auto session = h.signed_in(s);
        EXPECT_FALSE(scan(*session));
        // No steps left and nothing unexpected together show that the scan sent exactly the
        // scripted commands; for the mail without reports, this proves that no size or body was
        // requested.
        EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
        EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
        EXPECT_EQ(h.setting("dsn_uid:acc"), c.marker);
    }
}

TEST_F(DeliveryScan, AnUnreadableHeaderChunkDropsOnlyItsReports) {
    Server s(h.loop.executor(), Server::Mode::Tls);
    std::string all;
    for (std::uint32_t u = 1; u <= 1001; ++u) all += " " + std::to_string(u);
    s.on("UID SEARCH UID 1:*", {"* SEARCH" + all, "$TAG OK done"});
    // UID 2 is a readable report, but the reply for UID 3 has a broken BODYSTRUCTURE. The whole
    // chunk is given up with it, which is why UID 2 does not appear in the size request.
    s.on("UID FETCH " + uid_list(1, 500) + " ",
         {header_reply(2, kReportType), "* 3 FETCH (UID 3 BODYSTRUCTURE (((\"x\")))", "$TAG OK done"});
    // The chunks after the unreadable one are still asked for and used, so the report at UID 600
    // is stored.
    s.on("UID FETCH " + uid_list(501, 1000) + " ", {header_reply(600, kReportType), "$TAG OK done"});
    s.on("UID FETCH 1001 ", {"$TAG OK done"});
    s.on("UID FETCH 600 (UID RFC822.SIZE)", {size_reply(600, 700), "$TAG OK done"});
    s.on("UID FETCH 600 (UID BODY.PEEK[])", {fetch_reply(600, "BODY[]", dsn("bob@x.org", "sent@test.local")), "$TAG OK done"});
    auto session = h.signed_in(s);
    EXPECT_TRUE(scan(*session));
    EXPECT_EQ(s.steps_left(), 0u) << s.received_text().substr(0, 400);
    EXPECT_TRUE(s.unexpected().empty());
    // 1001 + 1: the unreadable chunk does not hold the marker back, so one bad reply can't stop
    // the scan at the same place on each run.
    EXPECT_EQ(h.setting("dsn_uid:acc"), "1002");
    // An unreadable reply must not cost the connection, which the later commands still need.
    EXPECT_TRUE(session->usable());
}

// The scan looks closer only at what the cheap check lets through: it must
// let through every message the full reading calls a delivery report.
TEST(DeliveryReportPrefilter, PassesEveryReportTheSummaryFinds) {
    const std::string report = "Content-Type: multipart/report; report-type=delivery-status\r\n\r\n";
    const std::string plain = "Content-Type: text/plain\r\n\r\n";
    // Wherever dsn is true, passes must be true as well, or the scan would miss a report. The
    // reverse is allowed: an ordinary mail from mailer-daemon passes and is then sorted out by the
    // summary, at the cost of a closer look.
    struct Case {
        const char* what;
        std::optional<std::string> block;
        std::string mailbox, subject;
        bool passes;
        bool dsn;
    } cases[] = {
        {"report by its type", report, "bob", "Hello", true, true},
        {"type in capitals", "CONTENT-TYPE: Multipart/Report; Report-Type=Delivery-Status\r\n\r\n", "bob", "Hi", true,
         true},
        {"type on a folded line", "Content-Type: multipart/report;\r\n\treport-type=delivery-status\r\n\r\n", "bob",
         "Hi", true, true},
        {"mail system and bounce subject", plain, "MAILER-DAEMON", "Undelivered Mail Returned to Sender", true, true},
        {"postmaster and an encoded subject", plain, "postmaster", "=?utf-8?q?Unzustellbar?=", true, true},
        {"mail system, ordinary subject", plain, "mailer-daemon", "Hello", true, false},
        {"a receipt from the mail system",
         "Content-Type: multipart/report; report-type=disposition-notification\r\n\r\n", "mailer-daemon",
         "Undelivered", true, false},
        {"a person and a bounce subject", plain, "bob", "Undelivered Mail Returned to Sender", false, false},
        {"no header block", std::nullopt, "mailer-daemon", "Undelivered", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        imap::FetchData item;
        item.uid = 5;
        // The envelope is held by pointer and has to exist before the subject and sender are
        // filled in.
        item.envelope = std::make_shared<imap::Envelope>();
        item.envelope->subject = c.subject;
        item.envelope->from.push_back(imap::Address{std::nullopt, std::nullopt, c.mailbox, std::string("mx.test")});
        // Without a block the item has no sections. Both checks then say no, even for a mail
        // system sender with a bounce subject.
        if (c.block) item.sections.push_back({"HEADER.FIELDS (CONTENT-TYPE)", std::nullopt, *c.block});
        EXPECT_EQ(imap::may_be_delivery_report(item), c.passes);
        EXPECT_EQ(imap::summary_from_fetch("INBOX", item).kind == "dsn", c.dsn);
    }
}

TEST(DeliveryScanLists, ChunksAndSizes) {
    // With chunks of two, three UIDs give one full list and a shorter last one. No UIDs give no
    // list at all, so no command with an empty set is sent.
    EXPECT_EQ(uid_chunk_lists({17, 18, 40}, 2), (std::vector<std::string>{"17,18", "40"}));
    EXPECT_TRUE(uid_chunk_lists({}, 20).empty());
    // UID 5 has no size and goes with the large ones. UID 1 is listed twice, but both sizes are
    // within the limit and it appears once in the result. Each output keeps the order of the given
    // UIDs.
    auto [whole, partial] = split_by_size({5, 1, 9}, {{1, 131072}, {9, 131073}, {1, 5}});
    EXPECT_EQ(whole, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(partial, (std::vector<std::uint32_t>{5, 9}));
}

}  // namespace
}  // namespace velta::mail
