#pragma once
// A clock that moves only when the test says so. Waits whose deadline is
// reached by advance() complete (in deadline order) on their executors; run
// that executor (io_context::poll) to see the effect. Thread-safe. A wait
// that was woken may still be finishing on another thread when the test
// drops the clock: the waits share the clock's state, so that is safe.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "core/clock.h"
#include "support/patience.h"

namespace velta::test {

class ManualClock final : public Clock {
public:
    ManualClock();

    SteadyTime steady_now() const override;
    SystemTime system_now() const override;
    std::unique_ptr<Timer> make_timer(Executor ex) override;

    // Moves both clocks forward and fires every wait now due.
    void advance(Duration d);
    void set_system_now(SystemTime t);
    // Waits currently parked on this clock.
    std::size_t pending_waits() const;
    // Blocks until `holds(pending_waits())`, for the waits that other threads
    // park or drop; false when `bound` of real time passed first. The bound
    // only keeps a broken run from hanging: the call returns once it holds.
    bool await_pending_waits(const std::function<bool(std::size_t)>& holds,
                             std::chrono::milliseconds bound = kPatience) const;
    // Blocks until a parked wait is due within `d` of now, so that
    // advance(d) fires it (a longer wait parked beside it does not count);
    // false when `bound` of real time passed first.
    bool await_wait_due_within(Duration d, std::chrono::milliseconds bound = kPatience) const;

    using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace velta::test
