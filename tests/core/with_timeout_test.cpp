#include "core/with_timeout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "core/race.h"
#include "core/runtime.h"
#include "core/task_strand.h"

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

// Steps through the executor `hops` times (none: it ends without
// suspending), counting the steps taken off a strand.
Task<int> hopping(int hops, std::atomic<int>& off_strand) {
    auto ex = co_await asio::this_coro::executor;
    auto on_strand = [&] {
        const auto* strand = ex.target<Strand>();
        if (!strand || !strand->running_in_this_thread()) ++off_strand;
    };
    on_strand();
    for (int i = 0; i < hops; ++i) {
        co_await asio::post(ex, asio::use_awaitable);
        on_strand();
    }
    co_return hops;
}

struct RaceCounts {
    int first = 0, second = 0;
};

Task<RaceCounts> many_limits(Clock& clock, int rounds, std::atomic<int>& off_strand) {
    RaceCounts n;
    for (int i = 0; i < rounds; ++i) {
        auto r = co_await with_timeout(clock, std::chrono::microseconds(i % 40), hopping(i % 3, off_strand));
        ++(r ? n.first : n.second);
    }
    co_return n;
}

// Each loop's rounds all ended one way or the other; the two ends summed.
RaceCounts ended_loops(std::vector<std::future<RaceCounts>>& loops, int rounds) {
    RaceCounts total;
    for (auto& loop : loops) {
        const RaceCounts n = loop.get();
        EXPECT_EQ(n.first + n.second, rounds);
        total.first += n.first;
        total.second += n.second;
    }
    return total;
}

// On the runtime's threads, with the real clock: limits of a few microseconds
// make the task's end and the limit meet, on two threads, thousands of times.
// Once, the winner's end freed the cancellation state the loser still used.
// Started from the bare pool, each race and its task still run on a strand.
TEST(WithTimeout, RacesOnTheRuntimesThreadsEndCleanly) {
    Runtime rt(4);
    SystemClock clock;
    constexpr int kLoops = 12, kRounds = 1500;
    std::atomic<int> off_strand{0};
    std::vector<std::future<RaceCounts>> loops;
    for (int k = 0; k < kLoops; ++k)
        loops.push_back(asio::co_spawn(rt.executor(), many_limits(clock, kRounds, off_strand), asio::use_future));
    const RaceCounts total = ended_loops(loops, kRounds);
    EXPECT_EQ(off_strand.load(), 0);
    // Both ends won at times: the limits did meet the tasks' ends.
    EXPECT_GT(total.first, 0);
    EXPECT_GT(total.second, 0);
}

Task<RaceCounts> limits_cancelled_from_outside(int rounds, std::atomic<int>& off_strand) {
    SystemClock clock;
    RaceCounts n;
    for (int i = 0; i < rounds; ++i) {
        // The limit never ends first; the outer race cancels the limited task
        // as it ends, its completion on its way from the task's strand.
        auto limited = with_timeout(clock, 1h, hopping(i % 3, off_strand));
        auto racing = race(std::move(limited), hopping((i / 3) % 3, off_strand));
        auto r = co_await std::move(racing);
        if (r.index() == 0) {
            EXPECT_TRUE(std::get<0>(r).has_value());
        }
        ++(r.index() == 0 ? n.first : n.second);
    }
    co_return n;
}

// An outer race cancelling limits thousands of times on the runtime's
// threads: the cancellation crosses from the caller's strand to the limit's,
// and once reached a signal the limit's end had freed.
TEST(WithTimeout, ALimitCancelledFromOutsideAsItEndsIsSafe) {
    Runtime rt(4);
    constexpr int kLoops = 8, kRounds = 2500;
    std::atomic<int> off_strand{0};
    std::vector<std::future<RaceCounts>> loops;
    for (int k = 0; k < kLoops; ++k)
        loops.push_back(
            asio::co_spawn(task_strand(rt.executor()), limits_cancelled_from_outside(kRounds, off_strand), asio::use_future));
    const RaceCounts total = ended_loops(loops, kRounds);
    EXPECT_EQ(off_strand.load(), 0);
    EXPECT_GT(total.first, 0);
    EXPECT_GT(total.second, 0);
}

}  // namespace
}  // namespace velta
