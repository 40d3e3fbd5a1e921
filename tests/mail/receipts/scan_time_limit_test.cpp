// Both INBOX scans against a server that falls silent in one of their
// steps: the step ends at its limit on the manual clock, the scan ends with
// its marker kept, and the session is left unusable (a late answer must not
// be read as the next command's). A session that limits its own silence
// (the watcher's, 15 s) cuts the read first: that cut is a failed step too,
// never an unreadable answer to pass over with the marker moved on.
#include <gtest/gtest.h>

#include <optional>

#include "mail/delivery/delivery_scan.h"
#include "mail/imap/connect.h"
#include "mail/imap/summary_fetch.h"
#include "mail/receipts/receipt_scan.h"
#include "mail/receipts/scan_harness.h"

namespace velta::mail {
namespace {

using namespace testing;

const std::string kReceiptHeader = "BODY[HEADER.FIELDS (CONTENT-TYPE)]";
const std::string kReceiptType = "Content-Type: multipart/report; report-type=disposition-notification\r\n\r\n";
const std::string kReportType = "Content-Type: multipart/report; report-type=delivery-status\r\n\r\n";

std::string summary_reply(std::uint32_t uid, const std::string& block) {
    return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
           " FLAGS () ENVELOPE (NIL \"Failure\" ((NIL NIL \"mailer-daemon\" \"mx.test\")) NIL NIL NIL NIL NIL NIL NIL) "
           "BODY[HEADER.FIELDS (CONTENT-TYPE CONTENT-DISPOSITION REFERENCES LIST-UNSUBSCRIBE LIST-ID PRECEDENCE "
           "AUTO-SUBMITTED X-MAILER X-CAMPAIGN X-CAMPAIGNID X-MC-USER X-MAILCHIMP-CAMPAIGN X-SG-EID X-MAILGUN-TAG "
           "X-MAILIN-CAMPAIGN X-KLAVIYO X-HS-CAMPAIGN X-MARKETING X-AUTOREPLY X-AUTORESPOND IMPORTANCE PRIORITY "
           "X-PRIORITY EXPIRES)] " + literal_of(block) + ")";
}

struct Step {
    std::string expect;
    std::vector<std::string> reply;
    bool silent_after = false;
};

TEST(InboxScanTimeLimit, ASilentStepEndsTheScanAtItsLimit) {
    enum class Which { Receipts, Reports };
    struct Case {
        const char* what;
        Which scan;
        std::vector<Step> script;
        bool session_limit = false;  // the session's 15 s cut comes first
    } cases[] = {
        {"receipt header pass never answered", Which::Receipts, {{"UID FETCH 1:* ", {}, true}}},
        {"receipt header pass stops mid-answer",
         Which::Receipts,
         {{"UID FETCH 1:* ", {fetch_reply(4, kReceiptHeader, kReceiptType)}, true}}},
        // A failed search is passed over, but the session is gone with it.
        {"receipt search silent",
         Which::Receipts,
         {{"UID FETCH 1:* ", {fetch_reply(4, kReceiptHeader, kReceiptType), "$TAG OK done"}},
          {"UID SEARCH", {}, true}}},
        {"receipt body batch silent",
         Which::Receipts,
         {{"UID FETCH 1:* ", {fetch_reply(4, kReceiptHeader, kReceiptType), "$TAG OK done"}},
          {"UID SEARCH", {"* SEARCH", "$TAG OK done"}},
          {"UID FETCH 4 (UID RFC822.SIZE)", {size_reply(4, 10), "$TAG OK done"}},
          {"UID FETCH 4 (UID BODY.PEEK[])", {}, true}}},
        {"delivery search silent", Which::Reports, {{"UID SEARCH UID 1:*", {}, true}}},
        {"delivery header chunk stops mid-answer",
         Which::Reports,
         {{"UID SEARCH UID 1:*", {"* SEARCH 2 3", "$TAG OK done"}},
          {"UID FETCH 2,3 " + std::string(imap::kHeadersOnlyItems), {summary_reply(2, kReportType)}, true}}},
        {"delivery size fetch silent",
         Which::Reports,
         {{"UID SEARCH UID 1:*", {"* SEARCH 2", "$TAG OK done"}},
          {"UID FETCH 2 (UID FLAGS", {summary_reply(2, kReportType), "$TAG OK done"}},
          {"UID FETCH 2 (UID RFC822.SIZE)", {}, true}}},
        // The last of its steps: passed over, the marker went past the report.
        {"delivery last header chunk cut by the session",
         Which::Reports,
         {{"UID SEARCH UID 1:*", {"* SEARCH 2", "$TAG OK done"}},
          {"UID FETCH 2 (UID FLAGS", {}, true}},
         true},
        {"delivery last body batch cut by the session",
         Which::Reports,
         {{"UID SEARCH UID 1:*", {"* SEARCH 2", "$TAG OK done"}},
          {"UID FETCH 2 (UID FLAGS", {summary_reply(2, kReportType), "$TAG OK done"}},
          {"UID FETCH 2 (UID RFC822.SIZE)", {size_reply(2, 10), "$TAG OK done"}},
          {"UID FETCH 2 (UID BODY.PEEK[])", {}, true}},
         true},
        {"receipt last body batch cut by the session",
         Which::Receipts,
         {{"UID FETCH 1:* ", {fetch_reply(4, kReceiptHeader, kReceiptType), "$TAG OK done"}},
          {"UID SEARCH", {"* SEARCH", "$TAG OK done"}},
          {"UID FETCH 4 (UID RFC822.SIZE)", {size_reply(4, 10), "$TAG OK done"}},
          {"UID FETCH 4 (UID BODY.PEEK[])", {}, true}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScanHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        for (const auto& step : c.script)
            s.on(step.expect, step.reply, step.silent_after ? Server::After::Silence : Server::After::Nothing);
        auto session = h.signed_in(s);
        ASSERT_TRUE(session);
        if (c.session_limit) session->limit_silence(h.clock, imap::kStepLimit);
        std::optional<bool> done;
        if (c.scan == Which::Receipts) h.loop.start(scan_read_receipts_in(h.env(), h.account, *session), done);
        else h.loop.start(scan_delivery_reports(h.env(), h.account, *session), done);
        ASSERT_TRUE(h.loop.turn_until([&] { return s.steps_left() == 0 && h.clock.pending_waits() > 0; }))
            << s.received_text();
        h.loop.turn_until([&] { return done.has_value(); }, 50);
        EXPECT_FALSE(done) << "ended before its limit";
        h.clock.advance(c.session_limit ? Duration(imap::kStepLimit) : Duration(kScanStepLimit));
        ASSERT_TRUE(h.loop.turn_until([&] { return done.has_value(); })) << s.received_text();
        EXPECT_FALSE(*done);
        EXPECT_FALSE(session->usable());
        EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
        EXPECT_EQ(h.setting("mdn_uid:acc"), "<none>");
        EXPECT_EQ(h.setting("dsn_uid:acc"), "<none>");
    }
}

}  // namespace
}  // namespace velta::mail
