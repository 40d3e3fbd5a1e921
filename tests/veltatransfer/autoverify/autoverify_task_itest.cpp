// The verification task on a real Dovecot: the directory's mail is found by
// its nonce in the junk folder among look-alikes, submitted, and alone
// marked read; one whose nonce header was stripped still counts by its
// sender; a refused code is never sent again and the next candidate is
// tried at once. The directory is played by the test.

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <ctime>

#include "core/ui_language.h"
#include "mail/imap/connect.h"
#include "storage/storage_test_support.h"
#include "support/dovecot_fixture.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"
#include "veltatransfer/autoverify/autoverify_registry.h"
#include "veltatransfer/autoverify/autoverify_task.h"
#include "veltatransfer/autoverify/pending_request.h"

namespace velta::autoverify {
namespace {

using test::DovecotPeer;
using test::DovecotUser;

// Answers without suspending, with whatever db holds at that moment; the harness fills it in its
// constructor, before a task can ask.
struct OpenGate final : mail::DatabaseGate {
    std::shared_ptr<storage::Db> db;
    Task<Result<std::shared_ptr<storage::Db>>> wait_for_database_async() const override { co_return db; }
};

// Uses gmtime_r to match the fixed +0000, so the machine's time zone doesn't shift a mail's age.
// Time 0 gives "Thu, 01 Jan 1970 00:00:00 +0000".
std::string rfc2822(std::int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

// The verification mail and its look-alikes.
std::string verification_mail(const std::string& from, const std::string& subject, std::int64_t date,
                              const std::string& headers = {}, const std::string& body = "Bonjour.\r\n") {
    // Extra headers go in as they are, right before Content-Type, so each one must bring its own
    // CRLF. The blank line after Content-Type ends the header block.
    return "From: " + from + "\r\nTo: me@test.local\r\nSubject: " + subject + "\r\nDate: " + rfc2822(date) +
           "\r\nMessage-ID: <" + std::to_string(date) + subject.substr(0, 3) + "@corvane.test>\r\n" + headers +
           "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

// A test saves mails into a new user's mailboxes, sets directory to the answers it wants, calls
// run, then reads submitted, reports and the \Seen flags. The network side is a real IMAP server,
// while time moves only through the manual clock.
struct TaskHarness : ::testing::Test {
    DovecotPeer& peer = DovecotPeer::shared();
    DovecotUser user = peer.new_user("verify");
    test::IoLoop loop;
    test::ManualClock clock;
    tls::ConnectionContext ctx;
    storage::testing::TempDir dir;
    std::shared_ptr<OpenGate> gate = std::make_shared<OpenGate>();
    std::int64_t requested_at = 0;
    std::vector<std::string> submitted;
    // Must be set before a run that may submit a code: calling an empty std::function throws.
    std::function<veltatransfer::DirectoryResult<VerifyResult>(const std::string&)> directory;
    std::vector<std::pair<bool, std::optional<std::string>>> reports;
    const std::string nonce = std::string(32, 'a') + std::string(32, 'b');
    // Declared last so that it is destroyed first: its thread is joined while the gate, the
    // database and the loop still exist.
    asio::thread_pool pool{1};  // the store writes; joined first

    TaskHarness() {
        set_ui_language(UiLanguage::English);
        ctx.clock = &clock;
        ctx.anchors = *tls::TrustAnchors::from_pem(peer.ca_pem());
        ctx.pins = std::make_shared<tls::MemoryPinStore>();
        gate->db = storage::testing::open_or_die(dir.path() / "t.sqlite");
        // Cut to whole seconds, so requested_at equals the clock exactly and the age limits can be
        // tested to the second.
        clock.set_system_now(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
        requested_at = clock.unix_seconds();
    }
    Account account() const {
        Account a;
        a.id = "acc";
        a.email = user.name;
        a.imap_host = "localhost";
        a.imap_port = peer.imaps_port();
        a.imap_security = Security::Ssl;
        return a;
    }
    // The callbacks capture this, so the environment must not be used after the harness is gone.
    // The task itself runs on the loop's executor; only blocking work goes to the pool.
    std::shared_ptr<const AutoverifyEnv> env() {
        auto e = std::make_shared<AutoverifyEnv>(pool.get_executor());
        e->executor = loop.executor();
        e->clock = &clock;
        e->gate = gate;
        e->connect = [this](Account a) -> Task<Result<std::unique_ptr<imap::ImapSession>>> {
            const LoginSecret secret = LoginSecret::password(user.password);
            auto connecting = imap::imap_connect(ctx, a, secret);
            co_return co_await std::move(connecting);
        };
        // Records the code before asking directory, so refused codes appear in submitted too, in
        // the order they were sent.
        e->submit = [this](std::string, std::string, std::string code) -> Task<veltatransfer::DirectoryResult<VerifyResult>> {
            submitted.push_back(code);
            co_return directory(code);
        };
        e->report = [this](const std::string&, bool verified, const std::optional<std::string>& error) {
            reports.emplace_back(verified, error);
        };
        return e;
    }
    // Runs one task to its end; rounds that wait are moved on by the clock.
    void run(std::optional<std::string> with_nonce) {
        Pending p{user.name, "verify@corvane.test", "http://127.0.0.1:1", requested_at, with_nonce, {}};
        // Stored first, as for a real request, so that a test can check the task removed it at its
        // end.
        put_pending_autoverify(*gate->db, p);
        const std::uint64_t generation = next_autoverify_generation();
        CancelToken token;
        // Each run registers with a new token, a new generation and no tried codes; the request
        // below must carry the same three, since the registry tells tasks apart by generation.
        auto tried = register_autoverify(p.email, token, generation, {});
        AutoverifyRequest r{p.email, p.sender, p.base_url, p.nonce, tried, requested_at, account(), token, generation};
        std::optional<bool> done;
        // The lambda captures nothing and takes its values as parameters: those are kept in the
        // coroutine's frame, while captures would die with the temporary lambda at the end of this
        // statement.
        loop.start([](std::shared_ptr<const AutoverifyEnv> e, AutoverifyRequest req) -> Task<bool> {
            co_await autoverify_task(std::move(e), std::move(req));
            co_return true;
        }(env(), std::move(r)), done);
        // A round on the local Dovecot takes well under the turns given; only
        // then is the clock moved past the round's wait.
        for (int i = 0; i < 40 && !done; ++i) {
            loop.turn_until([&] { return done.has_value(); }, 3000);
            // At most 40 steps of five seconds, so a task gets 200 seconds of clock time before
            // the check below fails.
            if (!done) clock.advance(std::chrono::seconds(5));
        }
        ASSERT_TRUE(done);
    }
    static veltatransfer::DirectoryResult<VerifyResult> accepted() { return VerifyResult{"x", true}; }
    // Text and status are the same for every code passed in, so when "bad_token" and
    // "already_verified" lead to different ends, the code string alone made the difference.
    static veltatransfer::DirectoryResult<VerifyResult> refused(std::string code) {
        veltatransfer::DirectoryFailure f{"incorrect code: check it and try again", std::move(code), 400, false};
        return f;
    }
    // Looks at the first match only, so the search word must be unique in the mailbox; the tests
    // use one group of digits, such as "482" of "482 913". A missing mail is a failure of its own,
    // otherwise an expected "not seen" would pass for a mail that was never there.
    bool seen(const std::string& mailbox, const std::string& subject) {
        for (std::uint32_t uid : peer.search_uids(user, mailbox, "subject " + subject))
            return peer.flags_of(user, mailbox, uid).find("\\Seen") != std::string::npos;
        ADD_FAILURE() << "no " << subject << " in " << mailbox;
        return false;
    }
};

// Each look-alike fails on one point or more: a longer sender domain, a reply prefix, or another
// sender with a foreign nonce.
TEST_F(TaskHarness, TheNonceMailInJunkIsSubmittedAndAloneMarkedRead) {
    const std::string headers = "X-Corvane-Verify-Nonce: " + nonce + "\r\nX-Corvane-Code: 482913\r\n";
    peer.save(user, "INBOX", verification_mail("Mallory <verify@corvane.test.evil>", "Votre code Corvane : 111 111", requested_at));
    peer.save(user, "INBOX", verification_mail("Corvane <verify@corvane.test>", "Re: Votre code Corvane : 222 222", requested_at));
    peer.save(user, "INBOX", verification_mail("Someone <x@y.test>", "Votre code Corvane : 333 333", requested_at,
                                               "X-Corvane-Verify-Nonce: other\r\nX-Corvane-Code: 333333\r\n"));
    // Two hours older than the request, far outside the 600 seconds allowed to a mail judged by
    // sender and subject, so only the matching nonce header can bring it in.
    peer.save(user, "Junk", verification_mail("Corvane <verify@corvane.test>", "Votre code Corvane : 482 913",
                                              requested_at - 7200, headers));
    directory = [](const std::string&) { return accepted(); };
    run(nonce);
    EXPECT_EQ(submitted, (std::vector<std::string>{"482913"}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].first);
    EXPECT_TRUE(seen("Junk", "482"));
    for (std::string s : {"111", "222", "333"}) EXPECT_FALSE(seen("INBOX", s)) << s;
    // The end of a task clears both places: the registry of running tasks and the stored request.
    EXPECT_FALSE(running_autoverify(user.name));
    EXPECT_TRUE(load_pending_autoverify(*gate->db).empty());
}

// The service sent a nonce, but the provider stripped the directory's headers
// on the way: the newest mail of INBOX still counts by its sender and subject.
TEST_F(TaskHarness, TheNewestMailWithoutItsNonceHeaderIsStillACandidate) {
    peer.save(user, "INBOX", verification_mail("Ann <ann@example.net>", "Bonjour", requested_at - 60));
    // No extra headers are given, so the run below has a nonce that no mail carries and must fall
    // back on sender, date and subject.
    peer.save(user, "INBOX", verification_mail("Corvane <verify@corvane.test>", "Votre code Corvane : 731 264",
                                               requested_at + 2));
    directory = [](const std::string&) { return accepted(); };
    run(nonce);
    EXPECT_EQ(submitted, (std::vector<std::string>{"731264"}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].first);
    EXPECT_TRUE(seen("INBOX", "731"));
}

TEST_F(TaskHarness, ARefusedCodeIsNeverSentAgainAndTheNextCandidateIsTriedAtOnce) {
    // Older than the request by five minutes: waited for during the first minute.
    requested_at -= 120;
    peer.save(user, "INBOX", verification_mail("Corvane <verify@corvane.test>", "Votre code Corvane : 111 111", requested_at - 300));
    // The subject names the product but has no code, so this one is found only by reading the
    // body. Being newer, it is tried before the mail with 111 111.
    peer.save(user, "INBOX", verification_mail("Corvane <verify@corvane.test>", "Corvane confirmation", requested_at + 10,
                                               {}, "Votre code : 222 222\r\n"));
    directory = [](const std::string& code) { return code == "222222" ? refused("bad_token") : accepted(); };
    run(std::nullopt);
    // One report and two submissions: the refusal of 222222 is not reported, it only moves the
    // task on to 111111.
    EXPECT_EQ(submitted, (std::vector<std::string>{"222222", "111111"}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].first);
    EXPECT_TRUE(seen("INBOX", "111"));
    // A refused code leaves its mail unread; only the accepted one is marked.
    EXPECT_FALSE(seen("INBOX", "confirmation"));
}

TEST_F(TaskHarness, AnotherDirectoryErrorEndsWithItsTextAndAlreadyVerifiedCountsAsVerified) {
    peer.save(user, "INBOX", verification_mail("Corvane <verify@corvane.test>", "Votre code Corvane : 444 444", requested_at));
    directory = [](const std::string&) {
        return veltatransfer::DirectoryResult<VerifyResult>(
            veltatransfer::DirectoryFailure{"too many attempts", "too_many_attempts", 429, false});
    };
    run(std::nullopt);
    ASSERT_EQ(reports.size(), 1u);
    // Unlike a refused code, this error stops the task: the directory's text becomes the report
    // and the mail stays unread.
    EXPECT_EQ(reports[0], (std::pair<bool, std::optional<std::string>>{false, "too many attempts"}));
    EXPECT_FALSE(seen("INBOX", "444"));

    reports.clear();
    // Same mailbox, second run: the mail is still there and run starts with no tried codes, so
    // 444444 can be sent again.
    directory = [](const std::string&) { return refused("already_verified"); };
    run(std::nullopt);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].first);
    EXPECT_TRUE(seen("INBOX", "444"));
}

// Exactly 1800 seconds is already too old, as the clock stands still until the first round is
// over. The directory would accept a code, so an empty submitted list shows that none was sent.
// The end is silent, yet the stored request is removed.
TEST_F(TaskHarness, ARequest1800SecondsOldGivesUpWithoutConnectingOrReporting) {
    requested_at -= 1800;
    directory = [](const std::string&) { return accepted(); };
    run(std::nullopt);
    EXPECT_TRUE(submitted.empty());
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(load_pending_autoverify(*gate->db).empty());
}

}  // namespace
}  // namespace velta::autoverify
