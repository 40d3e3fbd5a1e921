// The test clock itself: a wait that the clock woke may still be finishing
// on its executor after the test has dropped the clock (a runtime thread
// that had not yet run the last step of the wait).
#include <gtest/gtest.h>

#include <memory>

#include <boost/system/system_error.hpp>

#include "support/io_loop.h"
#include "support/manual_clock.h"

namespace velta {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, AWaitWokenByTheClockFinishesAfterTheClockIsGone) {
    for (bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "deadline reached");
        test::IoLoop loop;
        auto clock = std::make_unique<test::ManualClock>();
        auto timer = clock->make_timer(loop.executor());
        std::optional<bool> aborted;
        auto wait = [](Timer& t, SteadyTime deadline) -> Task<bool> {
            try {
                co_await t.wait_until(deadline);
            } catch (const boost::system::system_error&) {
                co_return true;
            }
            co_return false;
        };
        loop.start(wait(*timer, clock->steady_now() + 10s), aborted);
        loop.turn();
        ASSERT_EQ(clock->pending_waits(), 1u);
        if (cancelled)
            timer->cancel();
        else
            clock->advance(10s);
        // The wake-up is queued; its handler runs only after the clock is gone.
        clock.reset();
        ASSERT_TRUE(loop.turn_until([&] { return aborted.has_value(); }));
        EXPECT_EQ(*aborted, cancelled);
    }
}

}  // namespace
}  // namespace velta
