/*
 * Checks the coroutine runtime, task handles, clocks and the async mutex. Most cases use Loop on
 * the test thread: start a coroutine, turn the loop until it waits, then cancel, advance or
 * unlock, turn again and look at what was recorded. This keeps the order of events repeatable
 * without sleeping. Cases about threads use a Runtime with real workers, and there block_on or
 * stop_blocking makes the test thread wait. Many coroutines refer to the test's locals, so a test
 * has to bring them to an end before it returns.
 */
#include "core/async_mutex.h"
#include "core/cancel_token.h"
#include "core/clock.h"
#include "core/permit_signal.h"
#include "core/runtime.h"
#include "core/result.h"
#include "core/task_handle.h"
#include "core/task_strand.h"
#include "support/manual_clock.h"

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace velta {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

// Runs `task` on the runtime and waits for it on the test thread.
template <class T>
Task<std::optional<T>> boxed(Task<T> task) {
    // co_spawn needs an empty value to pass along with an exception. The optional supplies one for
    // types without a default constructor, such as Result<int>.
    co_return co_await std::move(task);
}
template <class T>
T block_on(Runtime& rt, Task<T> task) {
    // void has nothing to box. In both branches get() blocks the calling thread and rethrows what
    // the task threw, so don't call this from a worker: with a single worker the task could never
    // run.
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(rt.executor(), std::move(task), asio::use_future).get();
    } else {
        return *asio::co_spawn(rt.executor(), boxed(std::move(task)), asio::use_future).get();
    }
}

// A single-threaded loop the test turns by hand: no thread, no sleep.
struct Loop {
    asio::io_context io;
    // Without this guard, a poll that finds no work left would stop the context, and later turns
    // would run nothing.
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    Executor ex() { return io.get_executor(); }
    // Runs what is ready, including handlers queued on the way, and never waits. One turn carries
    // a chain of steps up to its next real wait.
    void turn() { io.poll(); }
};

TEST(RunBlocking, RunsOnTheBlockingPoolAndResumesOnAWorker) {
    Runtime rt(2, 2);
    auto outcome = block_on(rt, []() -> Task<std::pair<bool, bool>> {
        // Read before the await, since the coroutine may resume on the other worker.
        std::thread::id worker = std::this_thread::get_id();
        std::thread::id ran_on = co_await run_blocking([] { return std::this_thread::get_id(); });
        co_return std::make_pair(ran_on != worker, Runtime::current() != nullptr);
    }());
    EXPECT_TRUE(outcome.first);   // the function ran on another thread
    EXPECT_TRUE(outcome.second);  // the caller came back on a runtime worker

    // A result type without a default constructor, and the void form.
    Result<int> r = block_on(rt, []() -> Task<Result<int>> {
        co_return co_await run_blocking([]() -> Result<int> { return AppError::invalid("x"); });
    }());
    EXPECT_EQ(r.error().text(), "invalid: x");
    std::atomic<int> calls{0};
    // The closure is a temporary that the coroutine reads its captures from. It lives until this
    // statement ends, and block_on waits within it.
    block_on(rt, [&]() -> Task<void> { co_await run_blocking([&] { ++calls; }); }());
    EXPECT_EQ(calls, 1);
}

TEST(RunBlocking, ExceptionReachesTheCaller) {
    Runtime rt(1, 1);
    bool caught = block_on(rt, []() -> Task<bool> {
        try {
            // Thrown on the blocking pool, carried back and rethrown at this co_await, where the
            // caller can catch it.
            co_await run_blocking([]() -> int { throw std::runtime_error("disque plein"); });
        } catch (const std::runtime_error& e) {
            co_return std::string(e.what()) == "disque plein";
        }
        co_return false;
    }());
    EXPECT_TRUE(caught);
}

TEST(RunBlocking, OutsideTheRuntimeThePoolMustBeNamed) {
    Loop loop;
    asio::thread_pool pool(1);
    bool refused = false;
    int value = 0;
    asio::co_spawn(loop.ex(), [&]() -> Task<void> {
        try {
            // This loop belongs to no Runtime, so there is no current blocking pool to fall back
            // on and the call throws.
            co_await run_blocking([] { return 1; });
        } catch (const std::logic_error&) {
            refused = true;
        }
        // The result comes back from a pool thread at an unknown moment, so the loop below uses
        // run_one, which waits, where turn() could return too early.
        value = co_await run_blocking(pool.get_executor(), [] { return 7; });
    }, asio::detached);
    while (value == 0) loop.io.run_one();
    EXPECT_TRUE(refused);
    EXPECT_EQ(value, 7);
}

TEST(TaskHandle, StopRaisesTheSignalAndWaitsForTheEnd) {
    Loop loop;
    std::vector<std::string> events;
    TaskHandle h = spawn_task(loop.ex(), [&](CancelToken token) -> Task<void> {
        events.push_back("started");
        co_await token.cancelled();
        events.push_back("saw cancel");
    });
    // Brings the task to its wait, so that the check below sees a live task and not one that never
    // started.
    loop.turn();
    EXPECT_FALSE(h.finished());
    bool stopped = false;
    asio::co_spawn(loop.ex(), [&]() -> Task<void> {
        // Awaited on the loop itself. stop_blocking would hang here, because the thread it blocks
        // is the one that turns the loop.
        co_await h.stop();
        events.push_back("stop returned");
        stopped = true;
    }, asio::detached);
    loop.turn();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(events, (std::vector<std::string>{"started", "saw cancel", "stop returned"}));
    EXPECT_FALSE(h.valid());
}

TEST(TaskHandle, DiscardAndDropRaiseTheSignalWithoutWaiting) {
    Loop loop;
    // A second gate that holds the task after its signal, so a discard that waited for the end
    // would hang the test.
    CancelToken release;
    std::optional<CancelToken> seen;
    auto body = [&](CancelToken token) -> Task<void> {
        // Overwritten by each new task, so `seen` speaks for the latest one started.
        seen = token;
        co_await token.cancelled();
        co_await release.cancelled();  // keeps running after the signal
    };
    TaskHandle h = spawn_task(loop.ex(), body);
    loop.turn();
    h.discard();  // returns at once, task still alive
    EXPECT_TRUE(seen->is_cancelled());
    EXPECT_FALSE(h.valid());

    {
        // The end of the scope destroys the handle, which must raise the signal as discard() does.
        TaskHandle dropped = spawn_task(loop.ex(), body);
        loop.turn();
    }
    EXPECT_TRUE(seen->is_cancelled());

    // Replacing a handle by assignment discards the old one.
    TaskHandle a = spawn_task(loop.ex(), body);
    loop.turn();
    // Copied now because the next task overwrites `seen`. The copy still follows the old task's
    // signal.
    CancelToken first = *seen;
    a = spawn_task(loop.ex(), body);
    loop.turn();
    EXPECT_TRUE(first.is_cancelled());
    EXPECT_FALSE(seen->is_cancelled());
    // Let the discarded tasks end, and stop the last one.
    release.cancel();
    bool stopped = false;
    asio::co_spawn(loop.ex(), [&]() -> Task<void> {
        co_await a.stop();
        stopped = true;
    }, asio::detached);
    loop.turn();
    EXPECT_TRUE(stopped);
}

TEST(TaskHandle, FailingTaskStillEnds) {
    Loop loop;
    TaskHandle h = spawn_task(loop.ex(), [](CancelToken) -> Task<void> {
        throw std::runtime_error("boom");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself and not the task.
        co_return;
    });
    loop.turn();
    EXPECT_TRUE(h.finished());
    h.stop_blocking();  // already ended: returns at once
}

// Real threads: the task runs on a worker while the test thread stops it.
TEST(TaskHandle, StopFromAThreadOutsideTheRuntime) {
    Runtime rt(4, 1);
    std::promise<void> running;
    std::atomic<bool> cleaned_up{false};
    TaskHandle h = spawn_task(rt.executor(), [&](CancelToken token) -> Task<void> {
        // Lets the test thread stop the task only once it is really running on a worker.
        running.set_value();
        co_await token.cancelled();
        // Cleanup after the signal that needs another thread. stop_blocking has to outlast it, or
        // cleaned_up could still be false when checked.
        co_await run_blocking([&] { cleaned_up = true; });
    });
    running.get_future().wait();
    EXPECT_FALSE(h.finished());
    h.stop_blocking();
    EXPECT_TRUE(cleaned_up);
}

TEST(ManualClock, WaitsEndOnlyWhenTimeIsAdvanced) {
    Loop loop;
    test::ManualClock clock;
    SystemTime start = clock.system_now();
    std::vector<int> woke;
    // Started out of order, to show that waits end by deadline and not by age.
    for (int s : {30, 10, 20}) {
        asio::co_spawn(loop.ex(), [&, s]() -> Task<void> {
            co_await clock.sleep_for(std::chrono::seconds(s));
            woke.push_back(s);
        }, asio::detached);
    }
    loop.turn();
    EXPECT_EQ(clock.pending_waits(), 3u);
    clock.advance(9s);
    loop.turn();
    EXPECT_TRUE(woke.empty());
    // 9 + 11 = 20 seconds, so the waits for 10 and 20 fall due in one step and must still wake in
    // that order.
    clock.advance(11s);
    loop.turn();
    EXPECT_EQ(woke, (std::vector<int>{10, 20}));
    clock.advance(10s);
    loop.turn();
    EXPECT_EQ(woke, (std::vector<int>{10, 20, 30}));
    // Wall time moves along with the time the waits use: 9 + 11 + 10 = 30.
    EXPECT_EQ(clock.system_now() - start, 30s);
    EXPECT_EQ(clock.unix_seconds(), 1717200000 + 30);
}

TEST(ManualClock, RaceBetweenSignalAndSleep) {
    Loop loop;
    test::ManualClock clock;
    CancelToken token;
    std::vector<std::string> outcome;
    auto waiter = [&]() -> Task<void> {
        // The index follows the operands: 0 for the signal, 1 for the sleep.
        auto r = co_await (token.cancelled() || clock.sleep_for(30s));
        outcome.push_back(r.index() == 0 ? "cancelled" : "slept");
    };
    asio::co_spawn(loop.ex(), waiter(), asio::detached);
    loop.turn();
    clock.advance(30s);
    loop.turn();
    ASSERT_EQ(outcome, std::vector<std::string>{"slept"});

    asio::co_spawn(loop.ex(), waiter(), asio::detached);
    loop.turn();
    EXPECT_EQ(clock.pending_waits(), 1u);
    token.cancel();
    loop.turn();
    EXPECT_EQ(outcome, (std::vector<std::string>{"slept", "cancelled"}));
    EXPECT_EQ(clock.pending_waits(), 0u);  // the losing sleep was withdrawn

    // A raised signal answers at once.
    asio::co_spawn(loop.ex(), waiter(), asio::detached);
    // The clock isn't advanced this time, so only the signal raised earlier can end the race.
    loop.turn();
    EXPECT_EQ(outcome.back(), "cancelled");
    EXPECT_EQ(outcome.size(), 3u);
}

// Tasks on a many-threaded runtime racing wake-ups against blocking calls,
// the wake-ups raised and the tasks stopped from threads outside: the
// loser's cancellation must never meet a cancellation slot the winner's
// side has already freed (sanitizer builds report it).
TEST(TaskHandle, RacesOnAManyThreadedRuntimeStaySound) {
    Runtime rt(4, 2);
    auto pool = rt.blocking_executor();
    constexpr int kTasks = 24;
    std::vector<PermitSignal> signals(kTasks);
    std::atomic<int> rounds{0};
    std::vector<TaskHandle> tasks;
    for (int i = 0; i < kTasks; ++i) {
        PermitSignal wake = signals[i];
        tasks.push_back(spawn_task(task_strand(rt.executor()), [&rounds, pool, wake](CancelToken token) -> Task<void> {
            PermitSignal signal = wake;
            while (!token.is_cancelled()) {
                auto woken = signal.wait();
                auto working = run_blocking(pool, [] { std::this_thread::yield(); });
                // Two nested races: a wake-up or the blocking call ends the inner one, and that or
                // a stop ends the outer one. Each round therefore leaves losers to cancel.
                auto inner = std::move(woken) || std::move(working);
                auto cancel = token.cancelled();
                auto outer = std::move(cancel) || std::move(inner);
                (void)co_await std::move(outer);
                // Relaxed is enough, as the counter only says how far the tasks have got and
                // guards no other data.
                rounds.fetch_add(1, std::memory_order_relaxed);
            }
        }));
    }
    std::atomic<bool> done{false};
    std::thread waker([&] {
        while (!done.load()) {
            for (auto& s : signals) s.notify();
            std::this_thread::yield();
        }
    });
    while (rounds.load() < 4000) std::this_thread::yield();
    // The waker is still notifying here, so stops and wake-ups overlap. It may end only
    // afterwards, and must be joined before `signals` goes.
    for (auto& t : tasks) t.stop_blocking();
    done = true;
    waker.join();
    for (auto& t : tasks) EXPECT_FALSE(t.valid());
}

TEST(SystemClock, TimerCancelEndsTheWait) {
    Loop loop;
    auto timer = system_clock().make_timer(loop.ex());
    bool aborted = false;
    asio::co_spawn(loop.ex(), [&]() -> Task<void> {
        try {
            // An hour is far beyond the length of the test, so only the cancel can end this wait.
            co_await timer->wait_until(system_clock().steady_now() + 1h);
        } catch (const boost::system::system_error& e) {
            aborted = e.code() == asio::error::operation_aborted;
        }
    }, asio::detached);
    loop.turn();
    timer->cancel();
    loop.turn();
    EXPECT_TRUE(aborted);
}

TEST(AsyncMutex, ExclusiveAndFirstComeFirstServed) {
    Loop loop;
    AsyncMutex mu;
    std::vector<std::string> order;
    // The mutex is still free, so the optional can be unwrapped unchecked. The next try_lock comes
    // back empty.
    AsyncMutex::Guard held = *mu.try_lock();
    EXPECT_FALSE(mu.try_lock());
    for (const char* name : {"b", "c"}) {
        asio::co_spawn(loop.ex(), [&, name]() -> Task<void> {
            auto g = co_await mu.lock();
            order.push_back(std::string(name) + " in");
            // Raised before it is awaited, so the pause ends by itself. If c could slip in during
            // it, "c in" would come before "b out".
            CancelToken pause;
            pause.cancel();
            co_await pause.cancelled();  // a suspension point while holding
            order.push_back(std::string(name) + " out");
        }, asio::detached);
    }
    loop.turn();
    EXPECT_TRUE(order.empty());
    // One unlock is enough for both: b's guard is released when its coroutine ends, which hands
    // the lock to c within the same turn.
    held.unlock();
    loop.turn();
    EXPECT_EQ(order, (std::vector<std::string>{"b in", "b out", "c in", "c out"}));
    EXPECT_TRUE(mu.try_lock());
}

// A waiter that gives up (its race was lost) is not handed the lock later.
TEST(AsyncMutex, AbandonedWaitLeavesTheQueue) {
    Loop loop;
    test::ManualClock clock;
    AsyncMutex mu;
    auto held = *mu.try_lock();
    std::string outcome;
    asio::co_spawn(loop.ex(), [&]() -> Task<void> {
        // The lock is held throughout, so the sleep wins and the queued lock request is cancelled.
        // If it stayed queued, the unlock below would give the lock to a waiter that is gone, and
        // the last try_lock would fail.
        auto r = co_await (mu.lock() || clock.sleep_for(5s));
        outcome = r.index() == 0 ? "locked" : "gave up";
    }, asio::detached);
    loop.turn();
    clock.advance(5s);
    loop.turn();
    EXPECT_EQ(outcome, "gave up");
    held.unlock();
    loop.turn();
    EXPECT_TRUE(mu.try_lock());
}

// A command may hold a guard past the life of whatever owned the mutex (its
// frame ends after its answer let the owner go): the guard still unlocks
// safely, and hands the lock on to a waiter queued before the mutex went.
TEST(AsyncMutex, AGuardMayOutliveItsMutex) {
    Loop loop;
    // On the heap so that the test can destroy it at a chosen point: after the waiter has queued
    // and before the holder unlocks.
    auto mu = std::make_unique<AsyncMutex>();
    AsyncMutex::Guard held = *mu->try_lock();
    // Starts out owning nothing, so owns_lock() turns true only through the hand-over.
    AsyncMutex::Guard handed_on;
    asio::co_spawn(loop.ex(), [&]() -> Task<void> { handed_on = co_await mu->lock(); }, asio::detached);
    loop.turn();
    EXPECT_FALSE(handed_on.owns_lock());
    mu.reset();
    held.unlock();
    loop.turn();
    EXPECT_TRUE(handed_on.owns_lock());
    handed_on.unlock();
    EXPECT_FALSE(handed_on.owns_lock());
}

TEST(AsyncMutex, BlockingLockFromAThreadOutsideTheRuntime) {
    Runtime rt(2, 1);
    AsyncMutex mu;
    // Acquired by a coroutine on a worker and released below by the test thread: ownership lies in
    // the guard and not in a thread, unlike std::mutex.
    auto held = block_on(rt, mu.lock());
    std::atomic<bool> got{false};
    std::thread outside([&] {
        auto g = mu.lock_blocking();
        got = true;
    });
    // Holds whether or not the thread has started yet, because `held` still owns the lock.
    EXPECT_FALSE(got);
    held.unlock();
    // Returns only if the unlock woke the blocked thread, and makes sure `got` is set before it is
    // read.
    outside.join();
    EXPECT_TRUE(got);
}

}  // namespace
}  // namespace velta
