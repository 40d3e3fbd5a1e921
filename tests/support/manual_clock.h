#pragma once
// A clock that moves only when the test says so. Waits whose deadline is
// reached by advance() complete (in deadline order) on their executors; run
// that executor (io_context::poll) to see the effect. Thread-safe.

#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "core/clock.h"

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

    using Wake = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

private:
    friend class ManualTimer;
    std::uint64_t add_wait(SteadyTime deadline, std::shared_ptr<Wake> wake);
    void remove_wait(std::uint64_t id);

    mutable std::mutex mu_;
    SteadyTime steady_;
    SystemTime system_;
    std::uint64_t next_id_ = 1;
    std::multimap<SteadyTime, std::pair<std::uint64_t, std::shared_ptr<Wake>>> waits_;
};

}  // namespace velta::test
