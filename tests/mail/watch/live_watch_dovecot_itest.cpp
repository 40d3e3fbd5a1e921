// The live watch of an open folder against the shared Dovecot: another
// client's mail shows at once, INBOX and POP3 need no watch, a folder that
// cannot be selected is retried, and the watch ends after its time limit.
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include "mail/watch/live_watch.h"
#include "core/task_strand.h"
#include "mail/watch/live_watch_slot.h"
#include "mail/watch/watch_fixture.h"
#include "support/dovecot_fixture.h"

namespace velta::mail {
namespace {

using namespace std::chrono_literals;
using test::DovecotPeer;

std::string mail(const std::string& subject) {
    return "From: ann@test.local\r\nTo: me@test.local\r\nSubject: " + subject +
           "\r\nDate: Mon, 7 Feb 2022 10:00:00 +0000\r\n\r\nbody\r\n";
}

// The folder is taken by value so that the coroutine frame owns it. The app handle is only
// referenced, which holds because start() blocks on the future until this coroutine is done.
Task<std::optional<Result<LiveMode>>> boxed_start(const app::AppHandle& app, std::string folder) {
    auto starting = live_watch_start(app, "acc", std::move(folder));
    co_return co_await std::move(starting);
}

struct Live : testing::WatchFixture {
    DovecotPeer& peer = DovecotPeer::shared();
    test::DovecotUser user = peer.new_user("live");
    Account acc;

    // The base class is built before the peer member, so its argument has to come from
    // DovecotPeer::shared(). The account can be stored only in the body, once peer and user exist.
    Live() : WatchFixture(DovecotPeer::shared().ca_pem()) { acc = account(peer.imaps_port(), user.name, user.password); }
    // Runs before the base fixture's members are destroyed, so the executor and the state that the
    // stop needs are still there.
    ~Live() { stop(); }

    // Blocks the test thread until the start has answered. The optional can be dereferenced
    // unchecked because boxed_start() fills it on every normal return, and an exception would be
    // rethrown by get().
    Result<LiveMode> start(const std::string& folder) {
        return *asio::co_spawn(task_strand(rt.executor()), boxed_start(app, folder), asio::use_future).get();
    }
    void stop() { asio::co_spawn(task_strand(rt.executor()), live_watch_stop(state->live_watch()), asio::use_future).get(); }
    // Reads the slot on a strand and under its lock. The slot can still hold a watch that has
    // ended by itself, so a filled slot alone does not count as running.
    bool running() {
        return asio::co_spawn(task_strand(rt.executor()),
                   [this]() -> Task<bool> {
                       auto guard = co_await state->live_watch().lock.lock();
                       co_return state->live_watch().running.has_value() && !state->live_watch().running->finished();
                   },
                   asio::use_future)
            .get();
    }
};

TEST(LiveWatchDovecot, AnotherClientsMailInTheOpenFolderIsToldAtOnceAndAStopEndsIt) {
    Live l;
    auto mode = l.start("Archive");
    ASSERT_TRUE(mode.ok()) << mode.error().text();
    EXPECT_EQ(*mode, LiveMode::Idle);
    ASSERT_TRUE(l.eventually([&] { return l.clock.pending_waits() >= 2; }));  // the time limit and the IDLE wait
    // The mail is saved only once both waits are pending. The watch is then already idling, so the
    // event comes from the server's push and not from opening the folder.
    l.peer.save(l.user, "Archive", mail("appended"));
    ASSERT_TRUE(l.eventually([&] { return l.count("mail:folder_changed") >= 1; }));
    EXPECT_EQ(l.seen().front().payload, R"({"accountId":"acc","folder":"Archive"})");
    l.stop();
    EXPECT_FALSE(l.running());
    const std::size_t after = l.seen().size();
    l.peer.save(l.user, "Archive", mail("unseen by a stopped watch"));
    // The same step makes the watch of the folder "Gone" emit mail:live_ended in the last test, so
    // a watch left over here would show itself by one more event.
    l.clock.advance(1860s);
    EXPECT_EQ(l.seen().size(), after) << "a stopped watch emits nothing, not even its end";
}

TEST(LiveWatchDovecot, InboxAndPop3NeedNoWatch) {
    Live l;
    for (const char* inbox : {"INBOX", "Inbox", "inbox"}) {
        auto mode = l.start(inbox);
        ASSERT_TRUE(mode.ok()) << mode.error().text();
        EXPECT_EQ(*mode, LiveMode::Idle);
        EXPECT_FALSE(l.running()) << "the account watcher already keeps INBOX in IDLE";
    }
    l.acc.protocol = IncomingProtocol::Pop3;
    // start() hands over just the account id, so changing the fixture's copy has no effect until
    // the row is stored again.
    ASSERT_TRUE(storage::db_upsert_account(*l.db, l.acc).ok());
    auto mode = l.start("INBOX");
    ASSERT_TRUE(mode.ok());
    EXPECT_EQ(*mode, LiveMode::Poll);
}

TEST(LiveWatchDovecot, AFolderThatCannotBeSelectedIsRetriedUntilTheTimeLimitEndsTheWatch) {
    Live l;
    auto mode = l.start("Gone");
    // The start succeeds for a folder that does not exist. The failed selection shows up
    // afterwards, as events of the running watch.
    ASSERT_TRUE(mode.ok()) << mode.error().text();
    // Each failed attempt tells mail:folder_changed once: the count is 1 after the first try and 2
    // after the retry.
    ASSERT_TRUE(l.eventually([&] { return l.count("mail:folder_changed") == 1; }));
    // The two waits are the watch's time limit and the pause before the retry. Moving the clock
    // before the pause is registered would leave the retry waiting for a later advance.
    ASSERT_TRUE(l.advance_when_waiting(5s, 2));
    ASSERT_TRUE(l.eventually([&] { return l.count("mail:folder_changed") == 2; })) << "retried after 5 s";
    ASSERT_TRUE(l.advance_when_waiting(1860s, 2));
    ASSERT_TRUE(l.eventually([&] { return l.count("mail:live_ended") == 1; }));
    EXPECT_EQ(l.seen().back().payload, R"({"accountId":"acc","folder":"Gone","reason":"max"})");
    EXPECT_FALSE(l.running());
}

}  // namespace
}  // namespace velta::mail
