// The test clock itself: a wait that the clock woke may still be finishing
// on its executor after the test has dropped the clock (a runtime thread
// that had not yet run the last step of the wait).
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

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

// A transport's reaper waits on the clock when the runtime stops: the
// context abandons every wait, and destroying one frame (the transport's
// last owner) cancels the reaper's wait, abandoned but not yet destroyed.
// A cancel that sends into that receive calls into freed channel state,
// which only the sanitizers see: the case has no expectation of its own.
struct ReaperSlot {
    std::mutex mu;
    Timer* timer = nullptr;
};

Task<void> reaper(test::ManualClock& clock, std::shared_ptr<ReaperSlot> slot, Executor ex) {
    auto timer = clock.make_timer(ex);
    {
        std::lock_guard lock(slot->mu);
        slot->timer = timer.get();
    }
    struct Unregister {
        ReaperSlot& slot;
        ~Unregister() {
            std::lock_guard lock(slot.mu);
            slot.timer = nullptr;
        }
    } unregister{*slot};
    co_await timer->wait_until(clock.steady_now() + 10s);
}

Task<void> last_owner(test::ManualClock& clock, std::shared_ptr<ReaperSlot> slot, Executor ex) {
    struct CancelTheReaper {
        ReaperSlot& slot;
        ~CancelTheReaper() {
            std::lock_guard lock(slot.mu);
            if (slot.timer) slot.timer->cancel();
        }
    } on_exit{*slot};
    auto timer = clock.make_timer(ex);
    co_await timer->wait_until(clock.steady_now() + 10s);
}

TEST(ManualClock, ACancelWhileTheContextAbandonsItsWaitsLeavesThemAlone) {
    auto slot = std::make_shared<ReaperSlot>();
    {
        asio::io_context io;
        test::ManualClock clock;
        // The reaper's wait first: the context abandons the later one first.
        asio::co_spawn(io, reaper(clock, slot, io.get_executor()), asio::detached);
        asio::co_spawn(io, last_owner(clock, slot, io.get_executor()), asio::detached);
        io.poll();
        ASSERT_EQ(clock.pending_waits(), 2u);
    }
}

}  // namespace
}  // namespace velta
