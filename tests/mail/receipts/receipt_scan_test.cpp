// The read-receipt scan of INBOX on the scripted server: the commands it
// sends, the marker, the batches of bodies, and which receipts it believes.
#include <gtest/gtest.h>

#include "mail/receipts/receipt_scan.h"
#include "mail/receipts/scan_harness.h"
#include "storage/db/receipts.h"
#include "storage/db/settings.h"

namespace velta::mail {
namespace {

using namespace testing;

// Runs scan_read_receipts_in against a scripted IMAP server and checks the commands it sends, the
// receipts it stores and the marker it leaves. A scan asks for the Content-Type of new messages,
// searches for the same thing on the server, fetches the sizes of the candidates from both passes,
// then their bodies. The marker, setting mdn_uid:acc, holds the UID the next scan starts from. The
// fixture records one sent message and its two readers, and a receipt is stored only if it matches
// them.
const std::string kReceiptType = "Content-Type: multipart/report; report-type=disposition-notification;\r\n"
                                 " boundary=\"b\"\r\n\r\n";
// Like kReceiptType, this ends with an empty line, because a header section in a FETCH answer
// includes the blank line that closes it. In receipt() that same empty line separates the headers
// from the first boundary.
const std::string kPlainType = "Content-Type: text/plain\r\n\r\n";

// The reader is written both as From and as Final-Recipient, so the two never disagree. The Date
// is 1000 seconds after the epoch, which is the read time expected in the database.
std::string receipt(const std::string& reader, const std::string& original) {
    return "From: " + reader + "\r\nDate: Thu, 01 Jan 1970 00:16:40 +0000\r\nMIME-Version: 1.0\r\n" + kReceiptType +
           "--b\r\nContent-Type: text/plain\r\n\r\nRead.\r\n--b\r\nContent-Type: message/disposition-notification\r\n\r\n"
           "Final-Recipient: rfc822;" + reader + "\r\nOriginal-Message-ID: <" + original +
           ">\r\nDisposition: manual-action/MDN-sent-manually; displayed\r\n\r\n--b--\r\n";
}

// The name used in answers: the command asks for BODY.PEEK[...], which leaves the message unread,
// but a server replies with plain BODY[...].
const std::string kHeaderSection = "BODY[HEADER.FIELDS (CONTENT-TYPE)]";

struct ReceiptScan : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(storage::db_save_requested_receipt(*h.db, "acc", "<sent@test.local>", {"ann@x.org", "bob@x.org"}, 1)
                        .ok());
    }
    // The result tells whether the scan stored a new receipt, not whether it ran to its end: a
    // scan that finds only known receipts gives false too.
    bool scan(imap::ImapSession& s) { return h.loop.run(scan_read_receipts_in(h.env(), h.account, s)); }
    ScanHarness h;
};

TEST_F(ReceiptScan, FirstScanStoresOnlyRequestedReceipts) {
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.on("UID FETCH 1:* (UID BODY.PEEK[HEADER.FIELDS (CONTENT-TYPE)])",
         {fetch_reply(3, kHeaderSection, kPlainType), fetch_reply(5, kHeaderSection, kReceiptType),
          fetch_reply(7, kHeaderSection, kReceiptType), fetch_reply(9, kHeaderSection, kPlainType), "$TAG OK done"});
    // 3 is a receipt only the search sees; 11 arrived between the two passes.
    s.on("UID SEARCH UID 1:* HEADER Content-Type \"disposition-notification\"", {"* SEARCH 7 3 11", "$TAG OK done"});
    // The candidates are the union of both passes, sorted and without duplicates: 5 and 7 from the
    // headers, 7, 3 and 11 from the search. 9 is plain text in the one and absent from the other.
    s.on("UID FETCH 3,5,7,11 (UID RFC822.SIZE)",
         {size_reply(3, 900), size_reply(5, 900), size_reply(7, 900), size_reply(11, 900), "$TAG OK done"});
    s.on("UID FETCH 3,5,7,11 (UID BODY.PEEK[])",
         {fetch_reply(3, "BODY[]", receipt("Ann@X.org", "sent@test.local")),
          // Anyone can claim to have read anything: neither the message nor
          // this reader was asked.
          fetch_reply(5, "BODY[]", receipt("eve@evil.example", "sent@test.local")),
          fetch_reply(7, "BODY[]", receipt("bob@x.org", "other@test.local")),
          fetch_reply(11, "BODY[]", receipt("bob@x.org", "sent@test.local")), "$TAG OK done"});
    auto session = h.signed_in(s);
    ASSERT_TRUE(session);
    EXPECT_TRUE(scan(*session));
    // Together these two checks pin the traffic: no command outside the script, and no scripted
    // one left unsent.
    EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
    EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
    // One past the highest UID seen, 11 + 1. The two receipts that were refused do not hold it
    // back, so they are not fetched again.
    EXPECT_EQ(h.setting("mdn_uid:acc"), "12");
    auto stored = storage::db_list_read_receipts(*h.db, "acc");
    ASSERT_TRUE(stored.ok());
    ASSERT_EQ(stored->size(), 1u);
    ASSERT_EQ((*stored)[0].reads.size(), 2u);
    EXPECT_EQ((*stored)[0].reads[0].recipient, "ann@x.org");
    EXPECT_EQ((*stored)[0].reads[1].recipient, "bob@x.org");
    EXPECT_EQ((*stored)[0].reads[0].disposition, "displayed");
    EXPECT_EQ((*stored)[0].reads[0].at, 1000);

    // The marker lost: the same receipts again add nothing.
    ASSERT_TRUE(storage::db_set_setting(*h.db, "mdn_uid:acc", "1").ok());
    Server again(h.loop.executor(), Server::Mode::Tls);
    again.on("UID FETCH 1:*", {fetch_reply(3, kHeaderSection, kReceiptType), "$TAG OK done"});
    again.on("UID SEARCH", {"* SEARCH", "$TAG OK done"});
    again.on("UID FETCH 3 (UID RFC822.SIZE)", {size_reply(3, 900), "$TAG OK done"});
    again.on("UID FETCH 3 (UID BODY.PEEK[])", {fetch_reply(3, "BODY[]", receipt("ann@x.org", "sent@test.local")),
                                               "$TAG OK done"});
    auto second = h.signed_in(again);
    // False because ann's receipt is already stored, yet the marker still moves, from 1 to 3 + 1 =
    // 4.
    EXPECT_FALSE(scan(*second));
    EXPECT_EQ(h.setting("mdn_uid:acc"), "4");
}

TEST_F(ReceiptScan, AnswersAboutMessagesNotAskedForAreNotBelieved) {
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.on("UID FETCH 1:* ", {fetch_reply(5, kHeaderSection, kReceiptType), "$TAG OK done"});
    s.on("UID SEARCH", {"* SEARCH", "$TAG OK done"});
    // 500000 was never a candidate. Its body below would pass every check on content, since bob
    // was asked about this very message, so only the comparison with the requested UIDs can keep
    // it out.
    s.on("UID FETCH 5 (UID RFC822.SIZE)", {size_reply(5, 900), size_reply(500000, 900), "$TAG OK done"});
    s.on("UID FETCH 5 (UID BODY.PEEK[])", {fetch_reply(5, "BODY[]", receipt("ann@x.org", "sent@test.local")),
                                           fetch_reply(500000, "BODY[]", receipt("bob@x.org", "sent@test.local")),
                                           "$TAG OK done"});
    auto session = h.signed_in(s);
    ASSERT_TRUE(session);
    EXPECT_TRUE(scan(*session));
    EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
    auto stored = storage::db_list_read_receipts(*h.db, "acc");
    ASSERT_TRUE(stored.ok());
    ASSERT_EQ(stored->size(), 1u);
    ASSERT_EQ((*stored)[0].reads.size(), 1u);
    EXPECT_EQ((*stored)[0].reads[0].recipient, "ann@x.org");
}

// A watcher stopped while its scan runs (its account deleted, say): the
// scan goes on to its end on the session, but stores nothing, marker included.
TEST_F(ReceiptScan, AScanOfAStoppedWatcherWritesNothing) {
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.on("UID FETCH 1:* ", {fetch_reply(5, kHeaderSection, kReceiptType), "$TAG OK done"});
    s.on("UID SEARCH", {"* SEARCH", "$TAG OK done"});
    s.on("UID FETCH 5 (UID RFC822.SIZE)", {size_reply(5, 900), "$TAG OK done"});
    s.on("UID FETCH 5 (UID BODY.PEEK[])", {fetch_reply(5, "BODY[]", receipt("ann@x.org", "sent@test.local")),
                                           "$TAG OK done"});
    auto session = h.signed_in(s);
    ASSERT_TRUE(session);
    InboxScanEnv env = h.env();
    // The stop signal is optional in the environment, so it has to be created before it can be
    // cancelled. It is cancelled before the scan starts, and the scan is called directly because
    // scan() would take a new environment without it.
    env.stop.emplace();
    env.stop->cancel();
    EXPECT_FALSE(h.loop.run(scan_read_receipts_in(env, h.account, *session)));
    auto stored = storage::db_list_read_receipts(*h.db, "acc");
    ASSERT_TRUE(stored.ok());
    // The request itself is still listed; only its reads must be empty.
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_TRUE((*stored)[0].reads.empty()) << "a stopped watcher's scan stored a receipt";
    EXPECT_EQ(h.setting("mdn_uid:acc"), "<none>");
}

TEST_F(ReceiptScan, NothingNewLeavesTheMarkerAlone) {
    // The plus sign is there to reveal a write: the value is read as 120, as the commands show,
    // but a marker saved again would come back without the sign.
    ASSERT_TRUE(storage::db_set_setting(*h.db, "mdn_uid:acc", "+120").ok());
    Server s(h.loop.executor(), Server::Mode::Tls);
    // An open range is answered with the last message even below it.
    s.on("UID FETCH 120:* ", {fetch_reply(100, kHeaderSection, kReceiptType), "$TAG OK done"});
    // Both passes offer 100, which lies below the marker. It must be dropped from each, so no size
    // or body command is scripted.
    s.on("UID SEARCH UID 120:* ", {"* SEARCH 100", "$TAG OK done"});
    auto session = h.signed_in(s);
    EXPECT_FALSE(scan(*session));
    EXPECT_EQ(s.steps_left(), 0u);
    EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
    EXPECT_EQ(h.setting("mdn_uid:acc"), "+120");
}

TEST_F(ReceiptScan, BodiesGoInBatchesOfTwentyAndLargeOnesPartially) {
    Server s(h.loop.executor(), Server::Mode::Tls);
    std::vector<std::string> headers, sizes;
    std::string all, first20, next1;
    for (std::uint32_t uid = 1; uid <= 22; ++uid) {
        headers.push_back(fetch_reply(uid, kHeaderSection, kReceiptType));
        // 22 is large and 21 has no size reply: both are read partially.
        if (uid < 21) sizes.push_back(size_reply(uid, 2000));
        // One byte more than the 131072 that the partial fetch asks for.
        if (uid == 22) sizes.push_back(size_reply(uid, 131073));
        all += (uid > 1 ? "," : "") + std::to_string(uid);
        if (uid <= 20) first20 += (uid > 1 ? "," : "") + std::to_string(uid);
    }
    headers.push_back("$TAG OK done");
    sizes.push_back("$TAG OK done");
    s.on("UID FETCH 1:* ", headers);
    s.on("UID SEARCH", {"* SEARCH", "$TAG OK done"});
    // Sizes are asked for in a single command for all 22 messages; only the bodies are split up.
    s.on("UID FETCH " + all + " (UID RFC822.SIZE)", sizes);
    // An OK without any body is no failure: the scan goes on to the next batch, and the marker
    // still ends at 22 + 1 = 23.
    s.on("UID FETCH " + first20 + " (UID BODY.PEEK[])", {"$TAG OK done"});
    // The command names offset and length, <0.131072>, but the answer carries only the offset,
    // <0>.
    s.on("UID FETCH 21,22 (UID BODY.PEEK[]<0.131072>)",
         {fetch_reply(22, "BODY[]<0>", receipt("ann@x.org", "sent@test.local")), "$TAG OK done"});
    auto session = h.signed_in(s);
    EXPECT_TRUE(scan(*session));
    EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
    EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
    EXPECT_EQ(h.setting("mdn_uid:acc"), "23");
}

TEST_F(ReceiptScan, AnUnreadableHeaderAnswerCountsForNothing) {
    Server s(h.loop.executor(), Server::Mode::Tls);
    // The line for 9 opens four parentheses and closes three. It voids the answer as a whole: 5
    // before it is not fetched, and 12 after it does not count for the marker, which ends at 7 + 1
    // = 8 and not at 13.
    s.on("UID FETCH 1:* ", {fetch_reply(5, kHeaderSection, kReceiptType), "* 9 FETCH (UID 9 BODYSTRUCTURE (((\"x\")))",
                            fetch_reply(12, kHeaderSection, kPlainType), "$TAG OK done"});
    // The search still finds what the header pass would have.
    s.on("UID SEARCH UID 1:* ", {"* SEARCH 7", "$TAG OK done"});
    s.on("UID FETCH 7 (UID RFC822.SIZE)", {size_reply(7, 900), "$TAG OK done"});
    s.on("UID FETCH 7 (UID BODY.PEEK[])", {fetch_reply(7, "BODY[]", receipt("bob@x.org", "sent@test.local")), "$TAG OK done"});
    auto session = h.signed_in(s);
    EXPECT_TRUE(scan(*session));
    EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
    EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
    EXPECT_EQ(h.setting("mdn_uid:acc"), "8");
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM read_receipts"), 1);
}

TEST_F(ReceiptScan, AFailedCommandKeepsTheMarker) {
    struct Case {
        const char* what;
        bool header_refused;
    } cases[] = {{"header pass refused", true}, {"body pass refused", false}};
    // Both cases share the fixture's database. The second can expect 1:* again only because the
    // first left no marker behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Server s(h.loop.executor(), Server::Mode::Tls);
        if (c.header_refused) {
            s.on("UID FETCH 1:* ", {"$TAG NO [SERVERBUG] later"});
        } else {
            s.on("UID FETCH 1:* ", {fetch_reply(4, kHeaderSection, kReceiptType), "$TAG OK done"});
            // The search only adds to the header pass, so its refusal is tolerated and 4 is still
            // fetched. A refused header or body command, in contrast, must leave the marker
            // unwritten, so that the next scan covers the same messages again.
            s.on("UID SEARCH", {"$TAG BAD no search here"});  // ignored
            s.on("UID FETCH 4 (UID RFC822.SIZE)", {size_reply(4, 10), "$TAG OK done"});
            s.on("UID FETCH 4 (UID BODY.PEEK[])", {"$TAG NO [UNAVAILABLE] try later"});
        }
        auto session = h.signed_in(s);
        EXPECT_FALSE(scan(*session));
        EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
        EXPECT_EQ(h.setting("mdn_uid:acc"), "<none>");
    }
}

}  // namespace
}  // namespace velta::mail
