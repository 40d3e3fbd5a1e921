#pragma once
// Time as the program sees it: the two clocks and waiting. Everything that
// waits or reads the time takes a Clock, so tests drive time by hand
// (tests/support/manual_clock.h) and never sleep.

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/async.h"

namespace velta {

using SteadyTime = std::chrono::steady_clock::time_point;
using SystemTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// One wait at a time; cancel() ends a pending wait with operation_aborted.
// A wait is also ended by the caller's own cancellation (for example the
// losing side of a `||` race).
class Timer {
public:
    virtual ~Timer() = default;
    virtual Task<void> wait_until(SteadyTime deadline) = 0;
    virtual void cancel() = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual SteadyTime steady_now() const = 0;
    virtual SystemTime system_now() const = 0;
    // A timer whose waits complete on `ex`.
    virtual std::unique_ptr<Timer> make_timer(Executor ex) = 0;

    // Unix time in whole seconds.
    std::int64_t unix_seconds() const;
    // Waits on the calling coroutine's executor.
    Task<void> sleep_for(Duration d);
    Task<void> sleep_until(SteadyTime deadline);
};

// The real clocks and Asio's steady timer.
class SystemClock final : public Clock {
public:
    SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
    SystemTime system_now() const override { return std::chrono::system_clock::now(); }
    std::unique_ptr<Timer> make_timer(Executor ex) override;
};

// The process's real clock.
Clock& system_clock();

}  // namespace velta
