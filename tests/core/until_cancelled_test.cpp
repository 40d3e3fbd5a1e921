// A step raced against its task's signal: the first to end wins, and a step
// that throws ends the race at once with its exception, also inside a task,
// whose end then logs it.
#include "core/until_cancelled.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/runtime.h"
#include "core/task_handle.h"
#include "support/io_loop.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/patience.h"

namespace velta {
namespace {

using namespace std::chrono_literals;

Task<int> answer_after(Clock& clock, Duration d, bool& ended) {
    co_await clock.sleep_for(d);
    ended = true;
    co_return 7;
}
Task<int> throwing() {
    throw std::runtime_error("broken step");
    co_return 0;
}
Task<void> throwing_void() {
    throw std::runtime_error("broken step");
    co_return;
}

// What the race gave: its value, "none", or the exception's text.
Task<std::string> outcome(const CancelToken& token, Task<int> step) {
    try {
        auto r = co_await until_cancelled(token, std::move(step));
        co_return r ? std::to_string(*r) : "none";
    } catch (const std::runtime_error& e) {
        co_return std::string("threw: ") + e.what();
    }
}

TEST(UntilCancelled, TheFirstToEndWinsAndAThrowingStepEndsTheRaceAtOnce) {
    enum class Step { Slow, Throws };
    const struct {
        const char* name;
        Step step;
        bool cancel;  // the signal raised before the step ends
        std::string expected;
    } cases[] = {
        {"the step first", Step::Slow, false, "7"},
        {"the signal first", Step::Slow, true, "none"},
        {"a step that throws, no signal", Step::Throws, false, "threw: broken step"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::IoLoop loop;
        test::ManualClock clock;
        CancelToken token;
        bool ended = false;
        std::optional<std::string> got;
        loop.start(outcome(token, c.step == Step::Slow ? answer_after(clock, 5s, ended) : throwing()), got);
        loop.turn();
        if (c.cancel) token.cancel();
        if (c.step == Step::Slow && !c.cancel) clock.advance(5s);
        // Never waits on for the signal: the race has ended within a few turns.
        ASSERT_TRUE(loop.turn_until([&] { return got.has_value(); }, 200)) << "the race waited for the signal";
        EXPECT_EQ(*got, c.expected);
        EXPECT_EQ(clock.pending_waits(), 0u) << "the losing step's wait outlived the race";
        clock.advance(1h);
        loop.turn();
        EXPECT_EQ(ended, c.expected == "7") << "a cancelled step ran on";
    }
}

// A watcher's step that throws ends its task, and the task's end says why.
TEST(UntilCancelled, AThrowingStepEndsItsTaskWithItsErrorLogged) {
    Runtime rt(2);
    const auto mark = test::LogCapture::get().mark();
    TaskHandle task = spawn_task(rt.executor(), [](CancelToken token) -> Task<void> {
        co_await until_cancelled(token, throwing_void());
        co_await token.cancelled();  // a step that did not throw waits for the stop
    });
    EXPECT_TRUE(test::eventually([&] { return task.finished(); })) << "the task waited for its stop";
    EXPECT_TRUE(test::eventually([&] {
        return test::LogCapture::get().since(mark).find("tâche terminée sur une erreur : broken step") != std::string::npos;
    })) << test::LogCapture::get().since(mark);
    task.stop_blocking();
}

}  // namespace
}  // namespace velta
