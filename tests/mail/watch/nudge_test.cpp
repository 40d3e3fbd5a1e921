#include "mail/watch/nudge.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include "core/cancel_token.h"
#include "core/task_strand.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

namespace velta::mail {
namespace {

using namespace std::chrono_literals;

// One loop turned by hand and one manual clock: no thread, no sleep.
struct Waits {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    test::ManualClock clock;
    NudgeRegistry registry;

    void turn() { io.poll(); }
    void advance(Duration d) {
        clock.advance(d);
        turn();
    }
    std::size_t nudge() {
        std::size_t n = registry.nudge_watchers(clock.steady_now());
        turn();
        return n;
    }
    // Starts one wait; `ended` gets its result.
    void wait(std::shared_ptr<NudgeHandle> h, Duration d, bool nudgeable, std::optional<bool>& ended) {
        asio::co_spawn(task_strand(io.get_executor()), [this, h, d, nudgeable, &ended]() -> Task<void> {
            ended = co_await nudge_wait(clock, *h, d, nudgeable);
        }, asio::detached);
        turn();
    }
};

TEST(Nudge, NothingWaitingIsNothingCounted) {
    Waits w;
    EXPECT_EQ(w.nudge(), 0u);
    auto h = w.registry.nudge_register();
    EXPECT_EQ(w.nudge(), 0u);  // registered but idle

    std::optional<bool> plain;
    w.wait(h, 900s, false, plain);
    EXPECT_FALSE(h->waiting());
    EXPECT_EQ(w.nudge(), 0u);  // a plain wait is neither woken nor counted
    w.advance(899s);
    EXPECT_FALSE(plain);
    w.advance(1s);
    EXPECT_EQ(plain, false);
}

TEST(Nudge, AWaiterRetriesEarlyAtMostOnceEveryThirtySeconds) {
    Waits w;
    auto h = w.registry.nudge_register();
    std::optional<bool> first;
    w.wait(h, 900s, true, first);
    w.advance(200s);
    EXPECT_TRUE(h->waiting());
    EXPECT_EQ(w.nudge(), 1u);
    EXPECT_EQ(first, true);  // ended at once
    EXPECT_FALSE(h->waiting());
    const SteadyTime early = *h->last_early_wake();

    w.advance(10s);
    std::optional<bool> second;
    w.wait(h, 900s, true, second);
    EXPECT_EQ(w.nudge(), 1u);  // moved, but only to 30 s after the first early wake
    EXPECT_EQ(w.nudge(), 0u);  // already there: nothing more to bring forward
    w.advance(19s);
    EXPECT_FALSE(second);
    w.advance(1s);
    EXPECT_EQ(second, true);
    EXPECT_EQ(*h->last_early_wake(), early + 30s);

    // A wait ending before the earliest allowed retry is left alone.
    std::optional<bool> short_wait;
    w.wait(h, 10s, true, short_wait);
    EXPECT_EQ(w.nudge(), 0u);
    w.advance(10s);
    EXPECT_EQ(short_wait, false);  // no nudge moved it
}

TEST(Nudge, OnlyWaitsInProgressAreCountedAndDeadOwnersArePruned) {
    Waits w;
    auto a = w.registry.nudge_register();
    auto b = w.registry.nudge_register();
    auto c = w.registry.nudge_register();
    std::optional<bool> ra, rb;
    w.wait(a, 60s, true, ra);
    w.wait(b, 60s, true, rb);
    auto& logs = test::LogCapture::get();
    auto mark = logs.mark();
    EXPECT_EQ(w.nudge(), 2u);  // c is not waiting
    EXPECT_EQ(ra, true);
    EXPECT_EQ(rb, true);
    EXPECT_NE(logs.since(mark).find("réveil des veilles : 2 nouvel(s) essai(s) avancé(s)"), std::string::npos);
    mark = logs.mark();
    EXPECT_EQ(w.nudge(), 0u);
    EXPECT_EQ(logs.since(mark).find("réveil des veilles"), std::string::npos);  // nothing moved, nothing said

    c.reset();
    EXPECT_EQ(w.registry.registered(), 2u);
}

TEST(Nudge, ACancelledOwnerLeavesNoWaitBehind) {
    using namespace boost::asio::experimental::awaitable_operators;
    Waits w;
    auto h = w.registry.nudge_register();
    CancelToken token;
    std::optional<std::size_t> winner;
    asio::co_spawn(task_strand(w.io.get_executor()), [&]() -> Task<void> {
        auto r = co_await (token.cancelled() || nudge_wait(w.clock, *h, 300s, true));
        winner = r.index();
    }, asio::detached);
    w.turn();
    EXPECT_TRUE(h->waiting());
    token.cancel();
    w.turn();
    EXPECT_EQ(winner, 0u);
    EXPECT_FALSE(h->waiting());  // the deadline was cleared
    EXPECT_EQ(w.nudge(), 0u);
    EXPECT_EQ(w.clock.pending_waits(), 0u);
    h.reset();
    EXPECT_EQ(w.registry.registered(), 0u);
}

TEST(Nudge, ANudgeAfterAFinishedWaitDoesNotShortenTheNextOne) {
    Waits w;
    auto h = w.registry.nudge_register();
    std::optional<bool> first;
    w.wait(h, 60s, true, first);
    w.advance(60s);
    EXPECT_EQ(first, false);
    nudge_reset_slot(*h);  // a second reset of a closed wait changes nothing
    EXPECT_FALSE(h->waiting());
    EXPECT_EQ(w.nudge(), 0u) << "a closed wait was moved";

    std::optional<bool> next;
    w.wait(h, 900s, true, next);
    w.advance(899s);
    EXPECT_FALSE(next) << "the nudge given between the waits was kept for this one";
    w.advance(1s);
    EXPECT_EQ(next, false);
}

}  // namespace
}  // namespace velta::mail
