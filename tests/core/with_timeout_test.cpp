#include "core/with_timeout.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.h"

#include "support/io_loop.h"
#include "support/manual_clock.h"

namespace velta {
namespace {

using namespace std::chrono_literals;

// Sleeps on the clock, then answers; `ended` tells whether it ran to its end.
Task<int> slow(Clock& clock, Duration d, bool& ended) {
    co_await clock.sleep_for(d);
    ended = true;
    co_return 7;
}
Task<void> slow_void(Clock& clock, Duration d, bool& ended) {
    co_await clock.sleep_for(d);
    ended = true;
}
Task<int> failing() {
    throw std::runtime_error("broken");
    co_return 0;
}

TEST(WithTimeout, TheFirstToEndWinsAndTheLoserIsCancelled) {
    struct Case {
        Duration work, limit;
        bool within;
    } cases[] = {{5s, 10s, true}, {10s, 5s, false}};
    for (const auto& c : cases) {
        test::IoLoop loop;
        test::ManualClock clock;
        bool ended = false;
        std::optional<std::optional<int>> r;
        loop.start(with_timeout(clock, c.limit, slow(clock, c.work, ended)), r);
        loop.turn();
        EXPECT_EQ(clock.pending_waits(), 2u);
        clock.advance(std::min(c.work, c.limit));
        ASSERT_TRUE(loop.turn_until([&] { return r.has_value(); }));
        EXPECT_EQ(r->has_value(), c.within);
        EXPECT_EQ(ended, c.within);
        if (c.within) {
            EXPECT_EQ(**r, 7);
        }
        EXPECT_EQ(clock.pending_waits(), 0u);  // the loser's wait is gone
        clock.advance(1h);
        loop.turn();
        EXPECT_EQ(ended, c.within);  // the cancelled task never resumes
    }
}

TEST(WithTimeout, VoidTasksAndExceptions) {
    test::IoLoop loop;
    test::ManualClock clock;
    bool ended = false;
    std::optional<bool> done;
    loop.start(with_timeout(clock, 3s, slow_void(clock, 5s, ended)), done);
    loop.turn();
    clock.advance(3s);
    ASSERT_TRUE(loop.turn_until([&] { return done.has_value(); }));
    EXPECT_FALSE(*done);
    EXPECT_FALSE(ended);

    // A failure before the limit is the caller's, not a time-out.
    auto run = [&]() -> Task<std::string> {
        try {
            co_await with_timeout(clock, 3s, failing());
        } catch (const std::runtime_error& e) {
            co_return e.what();
        }
        co_return "no exception";
    };
    auto task = run();
    EXPECT_EQ(loop.run(std::move(task)), "broken");
}

// Steps through the executor `hops` times (none: it ends without suspending).
Task<int> hopping(int hops) {
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < hops; ++i) co_await asio::post(ex, asio::use_awaitable);
    co_return hops;
}
Task<int> many_races(Clock& clock, int rounds) {
    int within = 0;
    for (int i = 0; i < rounds; ++i) {
        auto r = co_await with_timeout(clock, std::chrono::microseconds(i % 40), hopping(i % 3));
        if (r) ++within;
    }
    co_return within;
}

// On the runtime's threads, with the real clock: limits of a few microseconds
// make the task's end and the limit meet, on two threads, thousands of times.
// Once, the winner's end freed the cancellation state the loser still used.
TEST(WithTimeout, RacesOnTheRuntimesThreadsEndCleanly) {
    Runtime rt(4);
    SystemClock clock;
    std::vector<std::future<std::optional<int>>> races;
    for (int k = 0; k < 12; ++k)
        races.push_back(
            asio::co_spawn(rt.executor(), with_timeout(clock, 60s, many_races(clock, 1500)), asio::use_future));
    for (auto& race : races) EXPECT_TRUE(race.get().has_value());
}

}  // namespace
}  // namespace velta
