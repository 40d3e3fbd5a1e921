// The watcher task around its sessions, on the manual clock: what it
// reports, how long it waits, when it stops, and the nudge.
#include <gtest/gtest.h>

#include <deque>

#include "core/task_strand.h"
#include "mail/watch/nudge.h"
#include "mail/watch/account_watcher.h"
#include "watch_fixture.h"

namespace velta::mail {
namespace {

using namespace std::chrono_literals;
using testing::WatchFixture;

// Sessions that end as scripted: connect (and stay up `held`) or fail at once.
struct Script {
    struct Step {
        std::optional<Duration> held;  // connected for that long
        std::optional<AppError> error;  // none: wait for cancellation
    };
    std::mutex mu;
    std::deque<Step> steps;
    int sessions = 0;

    WatchSessionRunner runner() {
        return [this](const EngineHandle& app, const Account& account, const CancelToken& token, WatchBackoff& backoff,
                      SessionStart& start) -> Task<Result<Unit>> {
            Step step;
            {
                std::lock_guard lock(mu);
                ++sessions;
                if (!steps.empty()) {
                    step = std::move(steps.front());
                    steps.pop_front();
                }
            }
            if (step.held) {
                mark_watcher_connected(app, account, token, backoff, start);
                if (*step.held > Duration::zero()) co_await app.clock().sleep_for(*step.held);
            }
            if (!step.error) {
                co_await token.cancelled();
                co_return Unit{};
            }
            co_return *step.error;
        };
    }
    int count() {
        std::lock_guard lock(mu);
        return sessions;
    }
};

struct WatcherRun : WatchFixture {
    Script script;
    Account acc = account(1);
    CancelToken token;
    JoinHandle join;

    void start() {
        auto body = run_account_watcher(app, acc, acc.email, token, script.runner());
        asio::co_spawn(task_strand(rt.executor()), std::move(body), [j = join](std::exception_ptr) { j.mark_finished(); });
    }
    void stop() {
        token.cancel();
        ASSERT_TRUE(eventually([&] { return join.finished(); }));
    }
    // The waits between sessions, each advanced as soon as the watcher sits in it.
    std::vector<long> waits(int n) {
        std::vector<long> out;
        for (int i = 0; i < n; ++i) {
            if (!eventually([&] { return clock.pending_waits() > 0; })) break;
            const int before = script.count();
            long secs = 0;
            while (script.count() == before && secs < 2000) {
                clock.advance(1s);
                ++secs;
                eventually([&] { return script.count() > before || clock.pending_waits() > 0; });
            }
            out.push_back(secs);
        }
        return out;
    }
};

TEST(AccountWatcher, UnreachableServerWaitsLongerAndTellsTheFrontEndOnce) {
    WatcherRun w;
    for (int i = 0; i < 7; ++i) w.script.steps.push_back({std::nullopt, AppError::io("Connection refused")});
    w.script.steps.push_back({0s, std::nullopt});
    w.start();
    EXPECT_EQ(w.waits(7), (std::vector<long>{5, 10, 20, 40, 80, 120, 120}));
    ASSERT_TRUE(w.eventually([&] { return w.count("mail:reachability") == 2; }));
    const auto events = w.seen();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload, R"({"accountId":"acc","email":"me@test.local","reachable":false})");
    EXPECT_EQ(events[1].payload, R"({"accountId":"acc","email":"me@test.local","reachable":true})");
    w.stop();
}

TEST(AccountWatcher, RefusedCredentialsStopTheWatcherAndMarkTheAccount) {
    for (Duration held : {Duration(-1s), Duration(1h)}) {
        SCOPED_TRACE(held.count());
        WatcherRun w;
        std::optional<Duration> connected;
        if (held >= Duration::zero()) connected = held;
        w.script.steps.push_back({connected, AppError::session("IMAP: no response: [AUTHENTICATIONFAILED] no",
                                                               SessionReason::CredentialsRejected)});
        w.start();
        if (connected) { ASSERT_TRUE(w.advance_when_waiting(held)); }
        ASSERT_TRUE(w.eventually([&] { return w.join.finished(); }));
        EXPECT_EQ(w.script.count(), 1) << "no second attempt";
        auto names = w.names();
        if (connected) names.erase(names.begin());  // the first connection's reachable report
        EXPECT_EQ(names, (std::vector<std::string>{"mail:auth_failed", "mail:reachability"}));
        EXPECT_EQ(w.state->reauth_accounts(), std::vector<std::string>{"acc"});
    }
}

TEST(AccountWatcher, ANoToAnotherCommandIsRetriedNotTakenForRefusedCredentials) {
    WatcherRun w;
    w.script.steps.push_back({std::nullopt, AppError::session("IMAP: no response: [AUTH] LOGIN FAILED on a proxy",
                                                              SessionReason::CommandRefused)});
    w.script.steps.push_back({0s, std::nullopt});
    w.start();
    EXPECT_EQ(w.waits(1), std::vector<long>{5});
    ASSERT_TRUE(w.eventually([&] { return w.script.count() == 2; }));
    EXPECT_TRUE(w.state->reauth_accounts().empty());
    const auto events = w.seen();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1].name, "mail:server_refused");
    EXPECT_EQ(events[1].payload,
              R"({"accountId":"acc","email":"me@test.local","certificate":false,"message":"IMAP: no response: [AUTH] LOGIN FAILED on a proxy"})");
    w.stop();
}

TEST(AccountWatcher, ShortSessionsAreThrottledWithoutReports) {
    WatcherRun w;
    for (int i = 0; i < 4; ++i) w.script.steps.push_back({10s, AppError::imap("IDLE wait: connection lost")});
    w.start();
    // Each session stays up 10 s, then the back-off wait follows.
    std::vector<long> waits;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(w.advance_when_waiting(10s));
        auto one = w.waits(1);
        ASSERT_EQ(one.size(), 1u);
        waits.push_back(one[0]);
    }
    EXPECT_EQ(waits, (std::vector<long>{5, 10, 20, 40}));
    EXPECT_EQ(w.count("mail:reachability"), 1u) << "only the first connection is announced";
    w.stop();
}

TEST(AccountWatcher, NudgeShortensAnUnreachableWaitButNotARefusedOne) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        WatcherRun w;
        const AppError failure = refused ? AppError::tls("certificate expired").with_transport(TransportFailure::CertificateRefused)
                                         : AppError::io("down");
        for (int i = 0; i < 4; ++i) w.script.steps.push_back({std::nullopt, failure});
        w.start();
        w.waits(3);  // 5, 10, 20: the next wait is 40 s
        ASSERT_TRUE(w.eventually([&] { return w.clock.pending_waits() > 0 && w.script.count() == 4; }));
        const std::size_t moved = w.state->nudges().nudge_watchers(w.clock.steady_now());
        EXPECT_EQ(moved, refused ? 0u : 1u);
        if (!refused) EXPECT_TRUE(w.eventually([&] { return w.script.count() == 5; })) << "retried at once";
        else EXPECT_EQ(w.script.count(), 4);
        w.stop();
    }
}

TEST(AccountWatcher, CancelledWhileWaitingItEndsWithoutAnEvent) {
    WatcherRun w;
    w.script.steps.push_back({std::nullopt, AppError::io("down")});
    w.start();
    ASSERT_TRUE(w.eventually([&] { return w.clock.pending_waits() > 0; }));
    w.stop();
    EXPECT_TRUE(w.seen().empty());
    EXPECT_EQ(w.script.count(), 1);
}

}  // namespace
}  // namespace velta::mail
