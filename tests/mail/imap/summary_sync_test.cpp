// The chunked first sync of message-list rows on the scripted server: the
// same rows as the chunk-by-chunk fetch, chunks of at most 500 UIDs, a chunk
// refused or unreadable, a server that falls silent; and the chunked fetch
// with commands sent ahead, whose answers under way are read to their end.
#include <gtest/gtest.h>

#include <chrono>

#include "core/ui_language.h"
#include "mail/imap/connect.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/pipelined_fetch.h"
#include "mail/imap/summary_fetch.h"
#include "mail/imap/summary_sync.h"
#include "support/fake_imap_server.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"

namespace velta::imap {
namespace {

using namespace std::chrono_literals;
using Server = test::FakeImapServer;

// The count is in bytes and not characters, as the protocol requires, so the receiver knows where
// the data stops.
std::string literal(const std::string& bytes) { return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes; }

// A FETCH answer with every with-preview item: envelope with an encoded
// subject, flags, structure with an attachment, the preview and the header
// block (the server sends the literals inside its "line").
std::string rich_item(std::uint32_t uid, const std::string& subject) {
    // The same number serves as sequence number, UID and message id, so a row can be traced to its
    // item by any of them.
    const std::string u = std::to_string(uid);
    const std::string block = "Content-Type: multipart/mixed; boundary=b\r\nReferences: <root@x> <p@x>\r\n"
                              "Importance: high\r\n\r\n";
    const std::string preview = "Hello =C3=A9t=C3=A9, the preview of " + u + ".\r\nSecond line.\r\n";
    // The subject is placed inside an encoded word, so callers pass it already encoded: Caf=C3=A9
    // for Café. The structure names quoted-printable and utf-8 for part 1, matching the preview
    // text.
    return "* " + u + " FETCH (UID " + u + " FLAGS (\\Seen $Forwarded) ENVELOPE (\"Mon, 2 Jan 2006 22:04:05 +0000\" " +
           "\"=?utf-8?q?" + subject + "?=\" ((\"=?utf-8?q?Al=C3=AF?=\" NIL \"al\" \"example.org\")) NIL NIL NIL NIL NIL " +
           "\"<p@x>\" \"<" + u + "@x>\") RFC822.SIZE 1234 BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL " +
           "NIL \"quoted-printable\" 40 2 NIL NIL NIL NIL)(\"application\" \"pdf\" (\"name\" \"a.pdf\") NIL NIL " +
           "\"base64\" 100 NIL (\"attachment\" (\"filename\" \"a.pdf\")) NIL NIL) \"mixed\" (\"boundary\" \"b\") NIL NIL " +
           "NIL) BODY[1]<0> " + literal(preview) + " BODY[HEADER.FIELDS (CONTENT-TYPE REFERENCES IMPORTANCE)] " +
           literal(block) + ")";
}

std::string uid_list(std::uint32_t from, std::uint32_t to) {
    std::string out;
    // Writes every UID out with commas and never as a range: 1 to 3 gives 1,2,3.
    for (std::uint32_t u = from; u <= to; ++u) out += (u > from ? "," : "") + std::to_string(u);
    return out;
}

std::vector<std::uint32_t> uids_up_to(std::uint32_t n) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t u = 1; u <= n; ++u) out.push_back(u);
    return out;
}

// The UID FETCH of one chunk with the with-preview items, as sent.
std::string chunk_command(std::uint32_t from, std::uint32_t to) {
    // The script must name the command as the client writes it, UID list and item list included. A
    // different chunk size or item list would therefore no longer match.
    return "UID FETCH " + uid_list(from, to) + " " + std::string(kWithPreviewItems);
}

// Holds what a session needs to run against the scripted server: the event loop, a clock moved by
// hand and the connection context. The context keeps a pointer to the clock member, so a Harness
// must stay where it was built while sessions use it.
struct Harness {
    test::IoLoop loop;
    test::ManualClock clock;
    tls::ConnectionContext ctx;

    Harness() {
        set_ui_language(UiLanguage::English);
        ctx.clock = &clock;
        // Trusts the test certificate authority, so that the TLS handshake with the local server
        // can succeed.
        ctx.anchors = *tls::TrustAnchors::from_pem(test::test_certs().ca.cert_pem);
        ctx.pins = std::make_shared<tls::MemoryPinStore>();
    }
    std::unique_ptr<ImapSession> signed_in(Server& s) {
        // Tests queue their own steps before they call this, yet LOGIN is the first command on the
        // wire. It is therefore scripted with first() and not on().
        s.first("LOGIN", {"$TAG OK logged in"});
        Account a;
        a.id = "acc";
        a.email = "me@test.local";
        a.imap_host = "localhost";
        a.imap_port = s.port();
        a.imap_security = Security::Ssl;
        auto r = loop.run(imap_connect(ctx, a, LoginSecret::password("secret")));
        EXPECT_TRUE(r.ok()) << r.error().text();
        // Returns null after a failed login, which is why callers check the pointer with a fatal
        // assertion before using the session.
        return r.ok() ? std::move(*r) : nullptr;
    }
    struct Synced {
        Result<std::size_t> result;
        std::vector<std::vector<EmailSummary>> chunks;
    };
    Synced sync(ImapSession& s, const std::vector<std::uint32_t>& uids) {
        // Shared between this function and the callback, which is handed over to the coroutine and
        // keeps its own reference. Each call adds one entry, so the chunk borders stay visible to
        // the tests.
        auto chunks = std::make_shared<std::vector<std::vector<EmailSummary>>>();
        auto r = loop.run(imap_sync_summaries(s, "INBOX", uids, true, clock,
                                              [chunks](std::vector<EmailSummary>&& rows) { chunks->push_back(std::move(rows)); }));
        return {std::move(r), std::move(*chunks)};
    }
};

// Three chunks' answers, with unsolicited data between the items.
void script_three_chunks(Server& s) {
    // UID 7 comes before UID 3, and an EXISTS stands between them: the client can rely neither on
    // ascending order nor on getting nothing but its own items.
    s.on(chunk_command(1, 500), {rich_item(7, "Caf=C3=A9"), "* 1201 EXISTS", rich_item(3, "Two"), "$TAG OK done"});
    s.on(chunk_command(501, 1000), {rich_item(600, "Three"), "$TAG OK done"});
    // The first item has flags but no UID, as a server may send when flags change during another
    // command.
    s.on(chunk_command(1001, 1001), {"* 4 FETCH (FLAGS (\\Seen))", rich_item(1001, "Four"), "$TAG OK done"});
}

TEST(SummarySync, ChunksGiveTheRowsOfTheChunkByChunkFetch) {
    Harness h;
    // 1001 is two full chunks of 500 and one more UID, so the last chunk holds a single message.
    const auto uids = uids_up_to(1001);
    std::vector<std::vector<EmailSummary>> expected;
    {
        // The reference run has its own server and session in this scope; both are gone before the
        // sync under test starts with a fresh script.
        Server s(h.loop.executor(), Server::Mode::Tls);
        script_three_chunks(s);
        auto session = h.signed_in(s);
        ASSERT_TRUE(session);
        for (std::uint32_t from : {1u, 501u, 1001u}) {
            // UID n sits at index n - 1. From 501 this copies indexes 500 to 999; from 1001 the
            // end is capped at 1001 and one UID is left.
            const std::vector<std::uint32_t> chunk(uids.begin() + (from - 1), uids.begin() + std::min<std::uint32_t>(from + 499, 1001));
            auto rows = h.loop.run(imap_fetch_summaries(*session, "INBOX", chunk, true));
            ASSERT_TRUE(rows.ok()) << rows.error().text();
            expected.push_back(std::move(*rows));
        }
    }
    ASSERT_EQ(expected[0].size(), 2u);
    // Guards the comparison further down: two equally empty results would match and prove nothing.
    EXPECT_EQ(expected[0][0].subject, "Café");  // the fixture is parsed at all
    EXPECT_TRUE(expected[0][0].has_attachments);

    Server s(h.loop.executor(), Server::Mode::Tls);
    script_three_chunks(s);
    s.on("NOOP", {"$TAG OK"});
    auto session = h.signed_in(s);
    ASSERT_TRUE(session);
    auto synced = h.sync(*session, uids);
    ASSERT_TRUE(synced.result.ok()) << synced.result.error().text();
    EXPECT_EQ(*synced.result, 5u);
    // Compares chunk by chunk, so the borders, the order of the rows and every compared field must
    // agree with the separate fetches.
    EXPECT_EQ(synced.chunks, expected);
    EXPECT_TRUE(s.unexpected().empty()) << s.received_text().substr(0, 300);
    // The EXISTS that arrived among the items was not lost: the session kept its count.
    EXPECT_EQ(session->last_exists(), 1201u);
    // Every answer read to its tagged end: the next command is in step.
    EXPECT_TRUE(h.loop.run(imap_noop(*session)).ok());
    EXPECT_EQ(s.steps_left(), 0u);
}

TEST(SummarySync, AFailedChunkEndsTheSyncWithTheSessionInStep) {
    // Two ways for the second chunk to fail: the server refuses it after sending an item, or one
    // item cannot be parsed though the tagged line says OK. Both have a readable item in the
    // answer as well.
    struct Case {
        const char* what;
        std::vector<std::string> second_answer;
        SessionReason reason;
    } cases[] = {
        {"refused", {rich_item(600, "Three"), "$TAG NO [SERVERBUG] later"}, SessionReason::CommandRefused},
        {"an unreadable item", {"* 9 FETCH (UID 600 BODYSTRUCTURE (((\"x\")))", rich_item(601, "Ok"), "$TAG OK done"},
         SessionReason::UnreadableReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        s.on(chunk_command(1, 500), {rich_item(7, "One"), "$TAG OK done"});
        s.on(chunk_command(501, 1000), c.second_answer);
        s.on("NOOP", {"$TAG OK"});  // the third chunk is not asked for
        auto session = h.signed_in(s);
        ASSERT_TRUE(session);
        auto synced = h.sync(*session, uids_up_to(1001));
        ASSERT_FALSE(synced.result.ok());
        EXPECT_EQ(synced.result.error().reason(), c.reason);
        // The first chunk was handed over before the failure and stays delivered. Nothing of the
        // second is, not even its readable item.
        ASSERT_EQ(synced.chunks.size(), 1u);
        ASSERT_EQ(synced.chunks[0].size(), 1u);
        EXPECT_EQ(synced.chunks[0][0].uid, 7u);
        // The failed answer was read up to its tagged line, so the connection is still in step and
        // need not be closed. The NOOP proves it.
        EXPECT_TRUE(session->usable());
        EXPECT_TRUE(h.loop.run(imap_noop(*session)).ok());
        EXPECT_EQ(s.steps_left(), 0u) << s.received_text().substr(0, 300);
        EXPECT_TRUE(s.unexpected().empty());
    }
}

TEST(PipelinedFetch, AnswersUnderWayAreReadToTheirEndAfterAStop) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.on("UID FETCH 1,2 (UID FLAGS)", {"* 1 FETCH (UID 1 FLAGS ())", "* 2 FETCH (UID 2 FLAGS ())", "$TAG OK"});
    s.on("UID FETCH 3,4 (UID FLAGS)", {"* 3 FETCH (UID 3 FLAGS ())", "$TAG NO [SERVERBUG] later"});
    // Sent ahead before the refusal was read: its answer is not handed over.
    s.on("UID FETCH 5 (UID FLAGS)", {"* 5 FETCH (UID 5 FLAGS ())", "$TAG OK"});
    s.on("NOOP", {"$TAG OK"});
    auto session = h.signed_in(s);
    ASSERT_TRUE(session);
    const std::vector<std::uint32_t> uids{1, 2, 3, 4, 5};
    // The request points to the UIDs and the clock and does not own them, so both must outlive the
    // run.
    PipelinedFetch fetch;
    fetch.uids = &uids;
    // Five UIDs in chunks of 2 give 1,2 then 3,4 then 5.
    fetch.chunk = 2;
    fetch.items = "(UID FLAGS)";
    fetch.clock = &h.clock;
    // Lets commands go out before earlier answers are read. That is how the third chunk is already
    // under way when the second is refused.
    fetch.ahead = 2;
    auto seen = std::make_shared<std::vector<std::pair<std::size_t, std::uint32_t>>>();
    auto ends = std::make_shared<std::vector<std::pair<std::size_t, bool>>>();
    auto r = h.loop.run(imap_pipelined_uid_fetch(
        *session, fetch, [seen](std::size_t chunk, Response& item) { seen->emplace_back(chunk, item.fetch.uid.value_or(0)); },
        [ends](const FetchChunkEnd& end) {
            ends->emplace_back(end.index, end.error.has_value());
            // Returning false asks for a stop. Here that happens at the first chunk that ends with
            // an error.
            return !end.error;
        }));
    // A stop asked for by the callback is not a failure of the run; the chunk's error was reported
    // through its end.
    ASSERT_TRUE(r.ok()) << r.error().text();
    // Items are handed over as they arrive, so UID 3 is seen although its chunk is refused
    // afterwards. UID 5 is read from the wire but not passed on.
    EXPECT_EQ(*seen, (std::vector<std::pair<std::size_t, std::uint32_t>>{{0, 1}, {0, 2}, {1, 3}}));
    EXPECT_EQ(*ends, (std::vector<std::pair<std::size_t, bool>>{{0, false}, {1, true}}));
    EXPECT_TRUE(h.loop.run(imap_noop(*session)).ok());
    EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
    EXPECT_TRUE(s.unexpected().empty());
}

TEST(SummarySync, ASilentServerEndsAtTheChunkLimit) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    // One item arrives and then nothing, not even the tagged line, so the chunk can end just by
    // its time limit.
    s.on(chunk_command(1, 3), {rich_item(1, "One")}, Server::After::Silence);
    auto session = h.signed_in(s);
    ASSERT_TRUE(session);
    auto chunks = std::make_shared<std::size_t>(0);
    // Stays empty while the coroutine runs and receives the result at its end, which lets the test
    // look in between clock steps.
    std::optional<Result<std::size_t>> slot;
    // Named: the started coroutine keeps references to them.
    const std::string folder = "INBOX";
    const auto uids = uids_up_to(3);
    h.loop.start(imap_sync_summaries(*session, folder, uids, true, h.clock,
                                     [chunks](std::vector<EmailSummary>&&) { ++*chunks; }),
                 slot);
    // Two commands, LOGIN and the fetch, must have reached the server before the clock is moved;
    // otherwise the time would pass before the chunk was under way.
    h.loop.turn_until([&] { return s.received().size() >= 2; });
    h.clock.advance(kFetchChunkLimit - 1s);
    // The condition is expected to stay false, so the number of turns is bounded. The two clock
    // steps then stop one second before the limit and one second after it.
    h.loop.turn_until([&] { return slot.has_value(); }, 200);
    EXPECT_FALSE(slot.has_value());  // not before the limit
    h.clock.advance(2s);
    h.loop.turn_until([&] { return slot.has_value(); });
    ASSERT_TRUE(slot.has_value());
    ASSERT_FALSE(slot->ok());
    EXPECT_EQ(slot->error().reason(), SessionReason::Transport);
    // UID 1 did arrive, but rows are delivered for a finished chunk, and this one never finished.
    EXPECT_EQ(*chunks, 0u);
    // Unlike a refused chunk, this answer has no known end. Late bytes could be taken for the
    // reply to the next command, so the session cannot go on.
    EXPECT_FALSE(session->usable());
}

TEST(SummarySync, NothingToFetchSendsNothing) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    auto session = h.signed_in(s);
    ASSERT_TRUE(session);
    // An empty list is a success with zero rows, and the callback is not called even once.
    auto synced = h.sync(*session, {});
    ASSERT_TRUE(synced.result.ok());
    EXPECT_EQ(*synced.result, 0u);
    EXPECT_TRUE(synced.chunks.empty());
    EXPECT_EQ(s.received().size(), 1u);  // LOGIN only
}

}  // namespace
}  // namespace velta::imap
