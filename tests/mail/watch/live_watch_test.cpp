// The live watch against a scripted server: no IDLE means polling,
// credentials refused at the start or on a reconnection end the watch with
// "auth", and a
// server silent after SELECT is left after its limit and connected again.
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include "mail/watch/live_watch.h"
#include "core/task_strand.h"
#include "mail/watch/live_watch_slot.h"
#include "storage/db/accounts.h"
#include "mail/watch/watch_fixture.h"
#include "support/fake_imap_server.h"
#include "support/log_capture.h"

namespace velta::mail {
namespace {

using namespace std::chrono_literals;
using test::FakeImapServer;

Task<std::optional<Result<LiveMode>>> boxed_start(const app::AppHandle& app, std::string folder) {
    auto starting = live_watch_start(app, "acc", std::move(folder));
    co_return co_await std::move(starting);
}

struct ScriptedLive : testing::WatchFixture {
    FakeImapServer server{rt.executor(), FakeImapServer::Mode::Tls};
    ScriptedLive() {
        server.greeting(test::kGreeting);
        account(server.port());
    }
    ~ScriptedLive() { asio::co_spawn(task_strand(rt.executor()), live_watch_stop(state->live_watch()), asio::use_future).get(); }
    Result<LiveMode> start(const std::string& folder) {
        return *asio::co_spawn(task_strand(rt.executor()), boxed_start(app, folder), asio::use_future).get();
    }
};

TEST(LiveWatch, WithoutIdleOrCapabilitiesTheFrontEndPollsAndTheConnectionIsClosed) {
    for (const char* caps : {"* CAPABILITY IMAP4rev1 LITERAL+", ""}) {
        SCOPED_TRACE(caps);
        ScriptedLive l;
        l.server.on("LOGIN", {"$TAG OK logged in"});
        if (*caps)
            l.server.on("CAPABILITY", {caps, "$TAG OK done"});
        else
            l.server.on("CAPABILITY", {"$TAG BAD not now"});
        l.server.on("LOGOUT", {"* BYE", "$TAG OK bye"});
        auto mode = l.start("Work");
        ASSERT_TRUE(mode.ok()) << mode.error().text();
        EXPECT_EQ(*mode, LiveMode::Poll);
        EXPECT_TRUE(l.eventually([&] { return l.server.steps_left() == 0; })) << "logged out";
    }
}

TEST(LiveWatch, CredentialsRefusedOnReconnectionEndTheWatch) {
    ScriptedLive l;
    l.server.accept_many()
        .on("LOGIN", {"$TAG OK logged in"})
        .on("CAPABILITY", {"* CAPABILITY IMAP4rev1 IDLE", "$TAG OK done"})
        .on("SELECT", {"* 2 EXISTS", "$TAG OK [READ-WRITE] selected"})
        .on("IDLE", {"+ idling"}, FakeImapServer::After::Close)
        .on("LOGIN", {"$TAG NO [AUTHENTICATIONFAILED] Authentication failed."});
    const auto mark = test::LogCapture::get().mark();
    auto mode = l.start("Work");
    ASSERT_TRUE(mode.ok()) << mode.error().text();
    EXPECT_EQ(*mode, LiveMode::Idle);
    // The drop is told (changes may have been missed), then the retry waits 5 s.
    ASSERT_TRUE(l.eventually([&] {
        return test::LogCapture::get().since(mark).find("en direct me@test.local / Work : ") != std::string::npos;
    }));
    ASSERT_TRUE(l.advance_when_waiting(5s, 2));
    ASSERT_TRUE(l.eventually([&] { return l.count("mail:live_ended") == 1; }));
    EXPECT_EQ(l.names(), (std::vector<std::string>{"mail:folder_changed", "mail:auth_failed", "mail:reachability",
                                                   "mail:live_ended"}));
    EXPECT_EQ(l.seen().back().payload, R"({"accountId":"acc","folder":"Work","reason":"auth"})");
    EXPECT_EQ(l.state->reauth_accounts(), std::vector<std::string>{"acc"});
    EXPECT_EQ(l.server.connections(), 2u) << "no attempt after the refusal";
}

// A start whose sign-in is refused is told as a running watch tells it: the
// page marks the account and stops watching by these events, never by the
// rejection's words; any other failure of the start tells nothing.
TEST(LiveWatch, ARefusedSignInAtTheStartIsToldByTheWatchsEvents) {
    const struct {
        const char* reply;
        std::vector<std::string> events;
    } cases[] = {
        {"$TAG NO [AUTHENTICATIONFAILED] Anmeldung fehlgeschlagen",
         {"mail:auth_failed", "mail:reachability", "mail:live_ended"}},
        {"$TAG NO [UNAVAILABLE] Authentication failed, come back later", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedLive l;
        l.server.on("LOGIN", {c.reply});
        auto mode = l.start("Work");
        ASSERT_FALSE(mode.ok());
        EXPECT_TRUE(l.eventually([&] { return l.names().size() >= c.events.size(); }));
        EXPECT_EQ(l.names(), c.events);
        if (!c.events.empty()) {
            EXPECT_EQ(l.seen().back().payload, R"({"accountId":"acc","folder":"Work","reason":"auth"})");
            EXPECT_EQ(l.state->reauth_accounts(), std::vector<std::string>{"acc"});
        }
    }
}

TEST(LiveWatch, AServerSilentAfterSelectIsLeftAfterFifteenSecondsAndConnectedAgain) {
    ScriptedLive l;
    l.server.accept_many()
        .on("LOGIN", {"$TAG OK logged in"})
        .on("CAPABILITY", {"* CAPABILITY IMAP4rev1 IDLE", "$TAG OK done"})
        .on("SELECT", {})
        .on("LOGIN", {"$TAG OK logged in"})
        .on("SELECT", {"* 2 EXISTS", "$TAG OK [READ-WRITE] selected"})
        .on("IDLE", {"+ idling"})
        .on("DONE", {"$TAG OK idle done"})
        .on("LOGOUT", {"* BYE", "$TAG OK bye"});
    const auto mark = test::LogCapture::get().mark();
    auto mode = l.start("Work");
    ASSERT_TRUE(mode.ok()) << mode.error().text();
    ASSERT_TRUE(l.eventually([&] { return l.server.steps_left() == 5; }));
    // The watch's own time limit and the SELECT's.
    ASSERT_TRUE(l.advance_when_waiting(14s, 2));
    EXPECT_EQ(l.clock.pending_waits(), 2u) << "the SELECT gave up early";
    l.clock.advance(1s);
    ASSERT_TRUE(l.eventually([&] { return l.count("mail:folder_changed") == 1; }));
    // The warning follows the event.
    EXPECT_TRUE(l.eventually([&] {
        return test::LogCapture::get().since(mark).find(
                   "en direct me@test.local / Work : IMAP: io: no answer from the server in time") != std::string::npos;
    })) << test::LogCapture::get().since(mark);
    ASSERT_TRUE(l.advance_when_waiting(5s, 2));
    ASSERT_TRUE(l.eventually([&] { return l.server.steps_left() == 2; })) << l.server.received_text();
    EXPECT_EQ(l.server.connections(), 2u);
    EXPECT_TRUE(l.server.unexpected().empty()) << l.server.received_text();
    EXPECT_EQ(l.count("mail:live_ended"), 0u);
}

// The account's deletion or move ends its live watch as a stop does, but
// answers at once: DONE and LOGOUT go out, their answers are not awaited
// (this server never answers DONE), and the page hears nothing more of the
// watch. A save that keeps the servers leaves the watch running.
TEST(LiveWatch, ADeletionOrAMoveEndsTheWatchWithoutWaitingForTheServer) {
    enum class Change { Deletion, Move, Rename };
    const struct {
        const char* name;
        Change change;
    } cases[] = {{"a deletion", Change::Deletion}, {"a move", Change::Move}, {"a rename", Change::Rename}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLive l;
        l.server.on("LOGIN", {"$TAG OK logged in"})
            .on("CAPABILITY", {"* CAPABILITY IMAP4rev1 IDLE", "$TAG OK done"})
            .on("SELECT", {"* 2 EXISTS", "$TAG OK [READ-WRITE] selected"})
            .on("IDLE", {"+ idling"})
            .on("DONE", {}, FakeImapServer::After::Hold);
        auto mode = l.start("Work");
        ASSERT_TRUE(mode.ok()) << mode.error().text();
        ASSERT_TRUE(l.eventually([&] { return l.server.steps_left() == 1; })) << l.server.received_text();
        // The watch's time limit and its IDLE wait.
        ASSERT_TRUE(l.eventually([&] { return l.clock.pending_waits() == 2; }));
        Account row = *storage::db_get_account(*l.db, "acc").value();
        Task<void> change = [&]() -> Task<void> {
            if (c.change == Change::Deletion) return l.state->stop_watcher(l.app, "acc");
            if (c.change == Change::Move) row.imap_port = static_cast<std::uint16_t>(row.imap_port + 1);
            else row.display_name = "Work mail";
            return l.state->restart_watcher(l.app, row);
        }();
        auto changed = asio::co_spawn(task_strand(l.rt.executor()), std::move(change), asio::use_future);
        // Answered while the server holds DONE and the clock stands still.
        ASSERT_EQ(changed.wait_for(velta::test::kPatience), std::future_status::ready);
        if (c.change == Change::Rename) {
            EXPECT_FALSE(l.eventually([&] { return l.server.received().size() > 4; }, 200ms)) << l.server.received_text();
            EXPECT_EQ(l.clock.pending_waits(), 2u) << "the watch ended";
            // Ended as a deletion ends it: the server never answers DONE.
            asio::co_spawn(task_strand(l.rt.executor()), l.state->stop_watcher(l.app, "acc"), asio::use_future).get();
            EXPECT_TRUE(l.eventually([&] { return l.server.client_closed(); }));
            continue;
        }
        ASSERT_TRUE(l.eventually([&] { return l.server.client_closed(); })) << l.server.received_text();
        const auto lines = l.server.received();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(lines[lines.size() - 2] == "DONE") << l.server.received_text();
        EXPECT_TRUE(lines.back().ends_with(" LOGOUT")) << lines.back();
        EXPECT_TRUE(l.eventually([&] { return l.clock.pending_waits() == 0; })) << "a wait of the watch outlived it";
        EXPECT_EQ(l.count("mail:folder_changed"), 0u);
        EXPECT_EQ(l.count("mail:live_ended"), 0u) << "ended silently, as a stop";
        EXPECT_EQ(l.server.connections(), 1u) << "signed in again after its end";
    }
}

}  // namespace
}  // namespace velta::mail
