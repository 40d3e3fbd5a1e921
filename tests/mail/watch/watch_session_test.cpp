// The IMAP watch session against a scripted server, for what a real one
// will not do on cue: no UIDNEXT, a change report without new mail, a drop
// during IDLE followed by refused credentials, a refusal of SELECT whose
// text merely sounds like a failed sign-in, and a stop while the server has
// sent only part of a line.
#include <gtest/gtest.h>

#include "mail/watch/account_watcher.h"
#include "storage/db/settings.h"
#include "support/fake_imap_server.h"
#include "support/log_capture.h"
#include "watch_fixture.h"

namespace velta::mail {
namespace {

using namespace std::chrono_literals;
using test::FakeImapServer;

constexpr const char* kLogin = "$TAG OK [CAPABILITY IMAP4rev1 IDLE] logged in";

struct ScriptedWatch : testing::WatchFixture {
    FakeImapServer server{rt.executor(), FakeImapServer::Mode::Tls};
    Account acc;
    TaskHandle watcher{CancelToken{}, JoinHandle{}};

    ScriptedWatch() {
        server.greeting(test::kGreeting);
        acc = account(server.port());
    }
    ~ScriptedWatch() {
        if (watcher.valid()) watcher.stop_blocking();
    }
    void start() { watcher = spawn_mailbox_watcher(app, acc); }
    std::size_t log_mark = test::LogCapture::get().mark();
    // Once the watcher has logged its decision, the only wait left on the
    // clock is its back-off: moving the clock by `wait` opens the next session.
    bool retried_after(const std::string& wait) {
        const std::string line = "nouvel essai dans " + wait;
        if (!eventually([&] { return test::LogCapture::get().since(log_mark).find(line) != std::string::npos; })) return false;
        log_mark = test::LogCapture::get().mark();
        return true;
    }
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& l : server.received()) {
            auto sp = l.find(' ');
            out.push_back(sp == std::string::npos ? l : l.substr(sp + 1));
        }
        return out;
    }
};

TEST(WatchSession, WithoutUidNextTheMarkComesFromASearchAndAChangeWithoutMailStillTellsTheWindow) {
    ScriptedWatch w;
    w.server.on("LOGIN", {kLogin})
        .on("SELECT", {"* 0 EXISTS", "* OK [UIDVALIDITY 7] ok", "$TAG OK [READ-WRITE] selected"})
        .on("UID SEARCH ALL", {"* SEARCH", "$TAG OK done"})
        // The receipt and delivery scans of the empty INBOX.
        .on("UID FETCH 1:*", {"$TAG OK done"})
        .on("UID SEARCH UID 1:* HEADER", {"* SEARCH", "$TAG OK done"})
        .on("UID SEARCH UID 1:*", {"* SEARCH", "$TAG OK done"})
        .on("IDLE", {"+ idling", "* 1 EXPUNGE"})
        .on("DONE", {"$TAG OK idle done"})
        .on("UID SEARCH", {"* SEARCH", "$TAG OK done"})
        .on("IDLE", {"+ idling"})
        .on("DONE", {"$TAG OK idle done"})
        .on("LOGOUT", {"* BYE", "$TAG OK bye"});
    w.start();
    ASSERT_TRUE(w.eventually([&] { return w.count("mail:inbox_changed") == 2 && w.server.steps_left() == 2; }));
    w.watcher.stop_blocking();
    EXPECT_EQ(w.server.steps_left(), 0u) << "a stop during IDLE still says DONE and LOGOUT";
    const auto sent = w.sent();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "UID SEARCH UID 1:*"), sent.end())
        << "an empty INBOX without UIDNEXT starts at 1";
    EXPECT_EQ(w.names(), (std::vector<std::string>{"mail:reachability", "mail:inbox_changed", "mail:inbox_changed"}));
    auto marker = storage::db_get_setting(*w.db, "notified_uid:acc");
    ASSERT_TRUE(marker.ok());
    EXPECT_FALSE(*marker) << "no new mail, no marker";
    EXPECT_TRUE(w.server.unexpected().empty()) << w.server.unexpected().front();
}

TEST(WatchSession, ADropDuringIdleReconnectsAfterFiveSecondsAndRefusedCredentialsThenStopIt) {
    ScriptedWatch w;
    w.server.accept_many()
        .on("LOGIN", {kLogin})
        .on("SELECT", {"* 3 EXISTS", "* OK [UIDNEXT 4] next", "$TAG OK [READ-WRITE] selected"})
        .on("IDLE", {"+ idling"}, FakeImapServer::After::Close)
        .on("LOGIN", {"$TAG NO [AUTHENTICATIONFAILED] Authentication failed."});
    w.start();
    ASSERT_TRUE(w.eventually([&] { return w.server.steps_left() == 1; }));
    ASSERT_TRUE(w.eventually([&] { return w.count("mail:inbox_changed") == 1; }));
    // The dropped session is retried after 5 s, not at once.
    ASSERT_TRUE(w.retried_after("5s"));
    ASSERT_TRUE(w.advance_when_waiting(4s));
    EXPECT_EQ(w.server.connections(), 1u);
    w.clock.advance(1s);
    ASSERT_TRUE(w.eventually([&] { return w.watcher.finished(); }));
    EXPECT_EQ(w.server.connections(), 2u);
    EXPECT_EQ(w.names(), (std::vector<std::string>{"mail:reachability", "mail:inbox_changed", "mail:auth_failed",
                                                   "mail:reachability"}));
    EXPECT_EQ(w.state->reauth_accounts(), std::vector<std::string>{"acc"});
}

TEST(WatchSession, ARefusedSelectThatSoundsLikeASignInFailureIsRetried) {
    ScriptedWatch w;
    w.server.accept_many()
        .on("LOGIN", {kLogin})
        .on("SELECT", {"$TAG NO [AUTHENTICATIONFAILED] LOGIN FAILED for the shared folder"})
        .on("LOGIN", {kLogin})
        .on("SELECT", {"* OK [UIDNEXT 1] next", "$TAG OK [READ-WRITE] selected"})
        .on("IDLE", {"+ idling"})
        .on("DONE", {"$TAG OK idle done"})
        .on("LOGOUT", {"* BYE", "$TAG OK bye"});
    w.start();
    ASSERT_TRUE(w.eventually([&] { return w.server.steps_left() == 5; }));
    ASSERT_TRUE(w.retried_after("5s")) << "a refused SELECT is a dropped session, retried";
    ASSERT_TRUE(w.advance_when_waiting(5s));
    ASSERT_TRUE(w.eventually([&] { return w.server.steps_left() == 2; }));
    EXPECT_EQ(w.count("mail:auth_failed"), 0u);
    EXPECT_TRUE(w.state->reauth_accounts().empty());
    w.watcher.stop_blocking();
    EXPECT_EQ(w.server.steps_left(), 0u);
}

TEST(WatchSession, AStopWhileIdleHoldsPartOfALineStillEndsTheWatcherWithDoneAndLogout) {
    ScriptedWatch w;
    w.server.on("LOGIN", {kLogin})
        .on("SELECT", {"* OK [UIDNEXT 1] next", "$TAG OK [READ-WRITE] selected"})
        // The receipt and delivery scans of the empty INBOX.
        .on("UID FETCH 1:*", {"$TAG OK done"})
        .on("UID SEARCH UID 1:* HEADER", {"* SEARCH", "$TAG OK done"})
        .on("UID SEARCH UID 1:*", {"* SEARCH", "$TAG OK done"})
        // The rest of the EXISTS only comes after DONE.
        .on_raw("IDLE", "+ idling\r\n* 1 EXI")
        .on("DONE", {"STS", "$TAG OK idle done"})
        .on("LOGOUT", {"* BYE", "$TAG OK bye"});
    w.start();
    ASSERT_TRUE(w.eventually([&] { return w.server.steps_left() == 2 && w.clock.pending_waits() > 0; }));
    w.watcher.token().cancel();
    ASSERT_TRUE(w.eventually([&] { return w.watcher.finished(); })) << "the stop was missed";
    w.watcher.stop_blocking();
    EXPECT_EQ(w.server.steps_left(), 0u) << w.server.received_text();
    EXPECT_TRUE(w.server.unexpected().empty()) << w.server.received_text();
}

}  // namespace
}  // namespace velta::mail
