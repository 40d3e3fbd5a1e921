// The background task's timing on the manual clock, on one polled
// executor: the first run 5 s after the start, one 120 s after the last
// without a wake-up, one 3 s after a wake-up, and one only for many
// wake-ups given during a run.

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/permit_signal.h"
#include "core/task_strand.h"
#include "support/manual_clock.h"
#include "sync/run/sync_task.h"

namespace velta::sync {
namespace {

using namespace std::chrono_literals;

struct TaskTiming {
    asio::io_context io;
    asio::cancellation_signal stop;
    test::ManualClock clock;
    PermitSignal signal;
    int runs = 0;
    std::vector<int> notices_during_run;  // wake-ups to give inside the next runs

    TaskTiming() {
        auto once = [this]() -> Task<void> {
            ++runs;
            if (!notices_during_run.empty()) {
                for (int i = 0; i < notices_during_run.front(); ++i) signal.notify();
                notices_during_run.erase(notices_during_run.begin());
            }
            co_return;
        };
        asio::co_spawn(task_strand(io.get_executor()), sync_task_loop(clock, signal, once),
                       asio::bind_cancellation_slot(stop.slot(), [](std::exception_ptr) {}));
        io.poll();
    }
    // The loop never ends by itself: cancelled, so that its waits let go.
    ~TaskTiming() {
        stop.emit(asio::cancellation_type::terminal);
        io.poll();
    }
    void pass(Duration d) {
        clock.advance(d);
        io.poll();
    }
    void notify() {
        signal.notify();
        io.poll();
    }
};

TEST(SyncTask, RunsOnItsSchedule) {
    TaskTiming t;
    t.pass(4s);
    EXPECT_EQ(t.runs, 0);
    t.pass(1s);
    EXPECT_EQ(t.runs, 1);
    t.pass(119s);
    EXPECT_EQ(t.runs, 1);
    t.pass(1s);
    EXPECT_EQ(t.runs, 2);
    t.pass(30s);
    t.notify();
    t.pass(2s);
    EXPECT_EQ(t.runs, 2);
    t.pass(1s);
    EXPECT_EQ(t.runs, 3);
    // Ten wake-ups during a run give exactly one further run, 3 s later.
    t.notices_during_run = {10};
    t.notify();
    t.pass(3s);
    EXPECT_EQ(t.runs, 4);
    t.pass(3s);
    EXPECT_EQ(t.runs, 5);
    t.pass(3s);
    EXPECT_EQ(t.runs, 5);
    t.pass(117s);
    EXPECT_EQ(t.runs, 6);
}

}  // namespace
}  // namespace velta::sync
