// A watcher's stop, as an account's deletion and a save that moves it to
// other servers make it, against servers that hold one step: the step ends
// at once (the stop completes without the clock moving to any limit), the
// server sees the connection closed and nothing more of the watcher, and
// the page hears nothing more of the account.
#include <gtest/gtest.h>

#include <functional>
#include <future>

#include <boost/asio/use_future.hpp>

#include "accounts/account_entries.h"
#include "core/task_strand.h"
#include "mail/watch/account_watcher.h"
#include "support/fake_imap_server.h"
#include "support/log_capture.h"
#include "watch_fixture.h"

namespace velta::mail {
namespace {

using namespace std::chrono_literals;
using test::FakeImapServer;
using After = FakeImapServer::After;

constexpr const char* kLogin = "$TAG OK [CAPABILITY IMAP4rev1 IDLE] logged in";

// Signed in, INBOX selected with mail up to UID 3, the catch-up's scans
// finding nothing, IDLE entered.
FakeImapServer& up_to_idle(FakeImapServer& s, std::vector<std::string> idle_reply) {
    return s.on("LOGIN", {kLogin})
        .on("SELECT", {"* 3 EXISTS", "* OK [UIDNEXT 4] next", "$TAG OK [READ-WRITE] selected"})
        .on("UID FETCH 1:*", {"$TAG OK done"})
        .on("UID SEARCH UID 1:* HEADER", {"* SEARCH", "$TAG OK done"})
        .on("UID SEARCH UID 1:*", {"* SEARCH", "$TAG OK done"})
        .on("IDLE", std::move(idle_reply));
}

// The summary row of a new unread message.
std::string new_message(std::uint32_t uid) {
    const std::string block = "Content-Type: text/plain\r\n\r\n";
    const std::string n = std::to_string(uid);
    return "* " + n + " FETCH (UID " + n + " FLAGS () ENVELOPE (NIL \"hello\" ((NIL NIL \"ann\" \"example.org\")) NIL NIL " +
           "NIL NIL NIL NIL NIL) BODY[HEADER.FIELDS (CONTENT-TYPE)] {" + std::to_string(block.size()) + "}\r\n" + block + ")";
}

struct HeldStep {
    const char* name;
    FakeImapServer::Mode mode = FakeImapServer::Mode::Tls;
    IncomingProtocol protocol = IncomingProtocol::Imap;
    std::function<void(FakeImapServer&)> script;
    // How many waits the watcher has parked on the clock once it is inside
    // the held step (for a step the server cannot see it reach).
    std::size_t waits = 0;
    // The lines the server has before the watcher waits (a TLS client signs
    // in without waiting for the greeting).
    std::size_t lines = 0;
};

// Every step a stop can find the watcher in, each held by the server.
std::vector<HeldStep> held_steps() {
    return {
        {"the greeting", FakeImapServer::Mode::Tls, IncomingProtocol::Imap, [](FakeImapServer& s) { s.hold_greeting(); }, 0, 1},
        // A plain server that never answers a TLS client's hello.
        {"the TLS handshake", FakeImapServer::Mode::Plain, IncomingProtocol::Imap,
         [](FakeImapServer& s) { s.hold_greeting(); }},
        {"the LOGIN answer", FakeImapServer::Mode::Tls, IncomingProtocol::Imap,
         [](FakeImapServer& s) { s.on("LOGIN", {}, After::Hold); }},
        {"the catch-up's fetch", FakeImapServer::Mode::Tls, IncomingProtocol::Imap,
         [](FakeImapServer& s) {
             s.on("LOGIN", {kLogin})
                 .on("SELECT", {"* 3 EXISTS", "* OK [UIDNEXT 4] next", "$TAG OK [READ-WRITE] selected"})
                 .on("UID FETCH 1:*", {}, After::Hold);
         }},
        {"the new mail's fetch", FakeImapServer::Mode::Tls, IncomingProtocol::Imap,
         [](FakeImapServer& s) {
             up_to_idle(s, {"+ idling", "* 4 EXISTS"})
                 .on("DONE", {"$TAG OK idle done"})
                 .on("UID SEARCH UID 4:*", {"* SEARCH 4", "$TAG OK done"})
                 .on("UID FETCH 4 (UID FLAGS", {}, After::Hold);
         }},
        // The new mail fetched, its notice's snippets wait for a second
        // connection, which this server (one client at a time) never takes
        // up: parked on the snippets' budget and the handshake's limit.
        {"the snippets' own connection", FakeImapServer::Mode::Tls, IncomingProtocol::Imap,
         [](FakeImapServer& s) {
             up_to_idle(s, {"+ idling", "* 4 EXISTS"})
                 .on("DONE", {"$TAG OK idle done"})
                 .on("UID SEARCH UID 4:*", {"* SEARCH 4", "$TAG OK done"})
                 .on("UID FETCH 4 (UID FLAGS", {new_message(4), "$TAG OK done"}, After::Hold);
         },
         2},
        {"a POP3 greeting", FakeImapServer::Mode::Tls, IncomingProtocol::Pop3,
         [](FakeImapServer& s) { s.untagged().hold_greeting(); }},
    };
}

struct StopWatch : testing::WatchFixture {
    StopWatch()
        : WatchFixture(test::test_certs().ca.cert_pem,
                       [](const app::AppHandle& a, const Account& account) { return spawn_mailbox_watcher(a, account); }) {}

    Account account_on(FakeImapServer& server, IncomingProtocol protocol) {
        Account a = account(server.port());
        a.protocol = protocol;
        EXPECT_TRUE(storage::db_upsert_account(*db, a).ok());
        return a;
    }
    // Runs a watcher change on the runtime; done while the clock stands still
    // (a change waiting for a time limit never is), or false after the tests' patience.
    bool completes(Task<void> change, std::chrono::seconds bound = velta::test::kPatience) {
        auto done = asio::co_spawn(task_strand(rt.executor()), std::move(change), asio::use_future);
        if (done.wait_for(bound) != std::future_status::ready) return false;
        done.get();
        return true;
    }
    // Started, and inside the step the server holds.
    bool holding(FakeImapServer& server, const HeldStep& step) {
        return eventually([&] {
            return server.holding() && server.received().size() >= step.lines && clock.pending_waits() >= step.waits;
        });
    }
};

TEST(WatcherStop, ADeletionEndsTheWatcherInWhateverStepTheServerHolds) {
    for (const HeldStep& step : held_steps()) {
        SCOPED_TRACE(step.name);
        StopWatch w;
        FakeImapServer server{w.rt.executor(), step.mode};
        step.script(server);
        const Account acc = w.account_on(server, step.protocol);
        ASSERT_TRUE(w.completes(w.state->restart_watcher(w.app, acc)));
        ASSERT_TRUE(w.holding(server, step)) << server.received_text();
        const auto events = w.seen();
        const auto lines = server.received();

        EXPECT_TRUE(w.completes(w.state->stop_watcher(w.app, acc.id))) << "the stop waited for a time limit";
        EXPECT_TRUE(w.eventually([&] { return server.client_closed(); })) << "the connection stayed open";
        EXPECT_EQ(server.received(), lines) << "the watcher went on after its stop";
        EXPECT_EQ(w.seen(), events) << "the page heard of the account after its deletion";
        EXPECT_EQ(w.clock.pending_waits(), 0u) << "a wait of the watcher outlived it";
    }
}

// The save of an account that moved: the old server's watcher ends at once
// and says nothing more there, and the new one signs in at the new server.
TEST(WatcherStop, ASaveThatMovesTheAccountEndsTheOldWatcherAtOnce) {
    for (const HeldStep& step : held_steps()) {
        if (step.protocol != IncomingProtocol::Imap || step.waits > 0) continue;
        SCOPED_TRACE(step.name);
        StopWatch w;
        FakeImapServer old_server{w.rt.executor(), step.mode};
        step.script(old_server);
        FakeImapServer new_server{w.rt.executor(), FakeImapServer::Mode::Tls};
        new_server.on("LOGIN", {}, After::Hold);
        Account acc = w.account_on(old_server, step.protocol);
        const std::size_t log_mark = test::LogCapture::get().mark();
        ASSERT_TRUE(w.completes(w.state->restart_watcher(w.app, acc)));
        ASSERT_TRUE(w.holding(old_server, step)) << old_server.received_text();
        const auto lines = old_server.received();

        // The save: the row names the new server and the password saved for it.
        acc.imap_port = new_server.port();
        ASSERT_TRUE(w.store->set(kCredentialService, accounts::account_entries(acc.id)->password(1), "new-secret").ok());
        ASSERT_TRUE(storage::db_save_account(*w.db, acc, true, 1).ok());
        EXPECT_TRUE(w.completes(w.state->restart_watcher(w.app, acc))) << "the save waited for a time limit";
        EXPECT_TRUE(w.eventually([&] { return old_server.client_closed(); }));
        ASSERT_TRUE(w.eventually([&] { return new_server.steps_left() == 0; }))
            << "the new watcher did not sign in: " << test::LogCapture::get().since(log_mark);
        EXPECT_EQ(old_server.received(), lines) << "the old watcher went on after its stop";
        EXPECT_EQ(old_server.connections(), 1u);
        EXPECT_TRUE(w.completes(w.state->stop_watcher(w.app, acc.id)));
    }
}

// Stopped between commands, in IDLE, the watcher still says goodbye, but
// does not wait for answers a server may never send.
TEST(WatcherStop, AStopInIdleSaysDoneAndLogoutWithoutWaitingForTheAnswers) {
    StopWatch w;
    FakeImapServer server{w.rt.executor(), FakeImapServer::Mode::Tls};
    up_to_idle(server, {"+ idling"}).on("DONE", {}, After::Hold);
    const Account acc = w.account_on(server, IncomingProtocol::Imap);
    ASSERT_TRUE(w.completes(w.state->restart_watcher(w.app, acc)));
    ASSERT_TRUE(w.eventually([&] { return w.count("mail:inbox_changed") == 1 && server.steps_left() == 1; }));
    const auto events = w.seen();

    EXPECT_TRUE(w.completes(w.state->stop_watcher(w.app, acc.id)));
    ASSERT_TRUE(w.eventually([&] { return server.client_closed(); }));
    const auto lines = server.received();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "DONE");
    EXPECT_TRUE(lines.back().ends_with(" LOGOUT")) << lines.back();
    EXPECT_EQ(w.seen(), events);
    EXPECT_TRUE(server.unexpected().empty());
}

}  // namespace
}  // namespace velta::mail
