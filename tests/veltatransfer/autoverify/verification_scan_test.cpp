// The scan's IMAP commands against the scripted server, for what a real
// server will not do on request: the exact ranges and searches, a BAD to
// SEARCH HEADER, a refusal saying the connection closed, a server that
// falls silent mid-scan.

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "core/ui_language.h"
#include "mail/imap/connect.h"
#include "support/fake_imap_server.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"
#include "veltatransfer/autoverify/verification_scan.h"

namespace velta::autoverify {
namespace {

using Server = test::FakeImapServer;

// Ten minutes past midnight UTC. The search below still expects 01-Mar, so the scan must derive
// its date from a moment before the request. IMAP's SINCE compares whole days and ignores the
// time, so a message dated shortly before midnight is still matched.
constexpr std::int64_t kRequestedAt = 1772410200;  // 2 March 2026, 00:10 UTC
const std::string kDateSearch = "UID SEARCH SINCE 01-Mar-2026 OR FROM \"verify@corvane.test\" SUBJECT \"Corvane\"";

// One scripted TLS server and the client state to reach it, built afresh for each test. Member
// order matters: the server takes its executor from the loop, and ctx points at the clock, so both
// must be constructed earlier and destroyed later than their users.
struct ScanHarness {
    test::IoLoop loop;
    test::ManualClock clock;
    tls::ConnectionContext ctx;
    Server server{loop.executor(), Server::Mode::Tls};

    ScanHarness() {
        set_ui_language(UiLanguage::English);
        ctx.clock = &clock;
        // The server shows a certificate from the test CA, so that CA has to be a trust anchor
        // before session() connects.
        ctx.anchors = *tls::TrustAnchors::from_pem(test::test_certs().ca.cert_pem);
        ctx.pins = std::make_shared<tls::MemoryPinStore>();
        server.greeting(test::kGreeting).on("LOGIN", {"$TAG OK logged in"});
    }
    std::unique_ptr<imap::ImapSession> session() {
        Account a;
        a.id = "acc";
        a.email = "me@test.local";
        a.imap_host = "localhost";
        a.imap_port = server.port();
        a.imap_security = Security::Ssl;
        // Runs the loop until the sign-in is complete, so the LOGIN line is already recorded when
        // a test starts its scan. On failure the caller gets a null pointer and must stop, hence
        // the ASSERT_TRUE(s) in each test.
        auto s = loop.run(imap::imap_connect(ctx, a, LoginSecret::password("pw")));
        EXPECT_TRUE(s.ok()) << s.error().text();
        return s.ok() ? std::move(*s) : nullptr;
    }
    // Each request gets its own empty set of tried codes, so nothing carries over between scans.
    ScanRequest request(std::optional<std::string> nonce) {
        return ScanRequest{"me@test.local", "verify@corvane.test", kRequestedAt, std::move(nonce),
                           std::make_shared<TriedCodes>()};
    }
    // The lines after the sign-in, without their tags.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& line : server.received()) {
            const auto space = line.find(' ');
            // Cuts the tag up to the first space: "a2 EXAMINE "INBOX"" becomes "EXAMINE "INBOX"".
            // Tags would otherwise make the lists depend on how the client numbers its commands.
            std::string rest = space == std::string::npos ? line : line.substr(space + 1);
            if (!rest.starts_with("LOGIN") && !rest.starts_with("CAPABILITY")) out.push_back(rest);
        }
        return out;
    }
};

// Carries only a UID and flags, no envelope or header, so it marks a message as seen without
// offering a code.
std::string fetched(std::uint32_t seq, std::uint32_t uid) {
    return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " FLAGS ())";
}

// With n messages the range starts at n - 29, but not below 1: 100 gives 71:100, while 30 and 10
// both start at 1. An empty folder gets no FETCH, since it has no sequence numbers, but is still
// searched. In INBOX the search returns UIDs 5 and 7; 5 already came with the range, so only 7 is
// fetched.
TEST(VerificationScan, LooksAtTheLastThirtyBySequenceAndSearchesByDateAndSenderWithoutANonce) {
    ScanHarness h;
    h.server.on("EXAMINE \"INBOX\"", {"* 10 EXISTS", "$TAG OK [READ-ONLY] done"})
        .on("FETCH 1:10", {fetched(9, 5), fetched(10, 6), "$TAG OK done"})
        .on("UID SEARCH SINCE", {"* SEARCH 5 7", "$TAG OK done"})
        .on("UID FETCH 7 ", {"$TAG OK done"})
        .on("EXAMINE \"Empty\"", {"* 0 EXISTS", "$TAG OK [READ-ONLY] done"})
        .on("UID SEARCH SINCE", {"* SEARCH", "$TAG OK done"})
        .on("EXAMINE \"Big\"", {"* 100 EXISTS", "$TAG OK [READ-ONLY] done"})
        .on("FETCH 71:100", {"$TAG OK done"})
        .on("UID SEARCH SINCE", {"* SEARCH", "$TAG OK done"})
        .on("EXAMINE \"Thirty\"", {"* 30 EXISTS", "$TAG OK [READ-ONLY] done"})
        .on("FETCH 1:30", {"$TAG OK done"})
        .on("UID SEARCH SINCE", {"* SEARCH", "$TAG OK done"});
    auto s = h.session();
    ASSERT_TRUE(s);
    // "Other" is in the second folder list, and the commands expected below contain no EXAMINE for
    // it.
    auto found = h.loop.run(scan_verification_mail(ScanSession{*s, h.clock}, h.request(std::nullopt),
                                                   {"INBOX", "Empty", "Big", "Thirty"}, {"Other"}, true,
                                                   kRequestedAt + 5));
    ASSERT_TRUE(found.ok()) << found.error().text();
    EXPECT_FALSE(*found);
    // BODY.PEEK reads the header without setting the \Seen flag.
    const std::string items = " (UID FLAGS ENVELOPE BODY.PEEK[HEADER])";
    EXPECT_EQ(h.commands(), (std::vector<std::string>{
                                "EXAMINE \"INBOX\"", "FETCH 1:10" + items, kDateSearch, "UID FETCH 7" + items,
                                "EXAMINE \"Empty\"", kDateSearch, "EXAMINE \"Big\"", "FETCH 71:100" + items,
                                kDateSearch, "EXAMINE \"Thirty\"", "FETCH 1:30" + items, kDateSearch}));
    EXPECT_TRUE(h.server.unexpected().empty());
}

// INBOX shows that a BAD costs only its own step: the range and the date search still follow. In
// Spam the NO speaks of a closed connection, so the whole call fails and no date search is sent
// there.
TEST(VerificationScan, ABadToSearchHeaderStillLeavesTheOtherStepsAClosedConnectionEndsTheCall) {
    ScanHarness h;
    h.server.on("EXAMINE \"INBOX\"", {"* 3 EXISTS", "$TAG OK [READ-ONLY] done"})
        .on("UID SEARCH HEADER", {"$TAG BAD unknown search key"})
        .on("FETCH 1:3", {"$TAG OK done"})
        .on("UID SEARCH SINCE", {"* SEARCH", "$TAG OK done"})
        .on("EXAMINE \"Spam\"", {"* 0 EXISTS", "$TAG OK [READ-ONLY] done"})
        .on("UID SEARCH HEADER", {"$TAG NO Connection closed by the backend"});
    auto s = h.session();
    ASSERT_TRUE(s);
    auto found = h.loop.run(scan_verification_mail(ScanSession{*s, h.clock}, h.request("n\"o\\nce"), {"INBOX", "Spam"},
                                                   {}, false, kRequestedAt));
    ASSERT_FALSE(found.ok());
    EXPECT_NE(found.error().text().find("closed"), std::string::npos) << found.error().text();
    const auto cmds = h.commands();
    ASSERT_GE(cmds.size(), 2u);
    // The nonce passed in was n"o\nce. The quote and the backslash are dropped, as either would
    // break the quoted string of the command.
    EXPECT_EQ(cmds[1], "UID SEARCH HEADER X-Corvane-Verify-Nonce \"nonce\"");
    EXPECT_EQ(cmds.back(), "UID SEARCH HEADER X-Corvane-Verify-Nonce \"nonce\"");
    // Four commands for INBOX and two for Spam: EXAMINE and the header search that ended the call.
    EXPECT_EQ(cmds.size(), 6u);
}

TEST(VerificationScan, AServerFallenSilentEndsTheStepAfterItsTimeLimit) {
    ScanHarness h;
    h.server.on("EXAMINE \"INBOX\"", {}, Server::After::Silence);
    auto s = h.session();
    ASSERT_TRUE(s);
    std::optional<Result<std::optional<FoundCode>>> slot;
    // start() returns while the scan is still running, unlike run(), so the request and the folder
    // lists are named locals that outlive it.
    const ScanRequest request = h.request(std::nullopt);
    const std::vector<std::string> primary{"INBOX"}, secondary;
    h.loop.start(scan_verification_mail(ScanSession{*s, h.clock}, request, primary, secondary, false, kRequestedAt),
                 slot);
    // The clock may move only once the scan is waiting for a reply, so wait for a line beyond the
    // sign-in.
    h.loop.turn_until([&] { return h.server.received().size() >= 2; });
    h.clock.advance(std::chrono::seconds(59));
    // Turning the loop gives a time limit that fires too early the chance to fill the slot.
    for (int i = 0; i < 20; ++i) h.loop.turn();
    EXPECT_FALSE(slot);
    // 61 seconds in all, so the limit lies above 59 and no higher than 61.
    h.clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(h.loop.turn_until([&] { return slot.has_value(); }));
    ASSERT_FALSE(slot->ok());
    // Silence has to count as transient, which callers can tell from a lasting failure.
    EXPECT_TRUE(is_transient_autoverify_error(slot->error())) << slot->error().text();
}

}  // namespace
}  // namespace velta::autoverify
