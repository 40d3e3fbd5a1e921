#include "core/with_timeout.h"

#include <gtest/gtest.h>

#include <stdexcept>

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

}  // namespace
}  // namespace velta
