#include "manual_clock.h"

#include <condition_variable>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/system/system_error.hpp>

namespace velta::test {

// Everything a wait touches, owned jointly by the clock and its timers.
struct ManualClock::State {
    std::mutex mu;
    std::condition_variable changed;  // the set of waits
    SteadyTime steady;
    SystemTime system;
    std::uint64_t next_id = 1;
    std::multimap<SteadyTime, std::pair<std::uint64_t, std::shared_ptr<Wake>>> waits;

    SteadyTime now() {
        std::lock_guard lock(mu);
        return steady;
    }

    std::uint64_t add_wait(SteadyTime deadline, std::shared_ptr<Wake> wake) {
        std::lock_guard lock(mu);
        // The clock may have moved past the deadline since the caller looked.
        if (deadline <= steady) {
            wake->try_send(boost::system::error_code{});
            return 0;
        }
        auto id = next_id++;
        waits.emplace(deadline, std::make_pair(id, std::move(wake)));
        changed.notify_all();
        return id;
    }

    void remove_wait(std::uint64_t id) {
        std::lock_guard lock(mu);
        for (auto it = waits.begin(); it != waits.end(); ++it) {
            if (it->second.first == id) {
                waits.erase(it);
                changed.notify_all();
                return;
            }
        }
    }
};

namespace {

class ManualTimer final : public Timer {
public:
    ManualTimer(std::shared_ptr<ManualClock::State> state, Executor ex) : state_(std::move(state)), ex_(std::move(ex)) {}

    Task<void> wait_until(SteadyTime deadline) override {
        // Held by the frame: the timer's owner may go before the last step.
        std::shared_ptr<ManualClock::State> state = state_;
        if (deadline <= state->now()) co_return;
        auto wake = std::make_shared<ManualClock::Wake>(ex_, 1);
        {
            std::lock_guard lock(mu_);
            wake_ = wake;
        }
        auto id = state->add_wait(deadline, wake);
        boost::system::error_code ec;
        co_await wake->async_receive(asio::redirect_error(asio::use_awaitable, ec));
        state->remove_wait(id);
        {
            std::lock_guard lock(mu_);
            wake_.reset();
        }
        if (ec) throw boost::system::system_error(asio::error::operation_aborted);
    }

    // Closing, not sending: while its executor's context shuts down, the
    // channel's waiting receive is already taken out (about to be destroyed)
    // but still marked as waiting, and a send would complete that missing
    // receive. Closing completes only the waits it still holds, and one
    // that starts later ends at once.
    void cancel() override {
        std::lock_guard lock(mu_);
        if (wake_) wake_->close();
    }

private:
    std::shared_ptr<ManualClock::State> state_;
    Executor ex_;
    std::mutex mu_;
    std::shared_ptr<ManualClock::Wake> wake_;
};

}  // namespace

// Arbitrary fixed start, so tests see stable wall-clock values.
ManualClock::ManualClock() : state_(std::make_shared<State>()) {
    state_->steady = SteadyTime(std::chrono::hours(1000));
    state_->system = SystemTime(std::chrono::sys_days{std::chrono::year{2024} / 6 / 1});
}

SteadyTime ManualClock::steady_now() const { return state_->now(); }

SystemTime ManualClock::system_now() const {
    std::lock_guard lock(state_->mu);
    return state_->system;
}

std::unique_ptr<Timer> ManualClock::make_timer(Executor ex) {
    return std::make_unique<ManualTimer>(state_, std::move(ex));
}

void ManualClock::advance(Duration d) {
    std::vector<std::shared_ptr<Wake>> due;
    {
        std::lock_guard lock(state_->mu);
        state_->steady += d;
        state_->system += std::chrono::duration_cast<SystemTime::duration>(d);
        auto end = state_->waits.upper_bound(state_->steady);
        for (auto it = state_->waits.begin(); it != end; ++it) due.push_back(it->second.second);
        state_->waits.erase(state_->waits.begin(), end);
        state_->changed.notify_all();
    }
    for (auto& w : due) w->try_send(boost::system::error_code{});
}

void ManualClock::set_system_now(SystemTime t) {
    std::lock_guard lock(state_->mu);
    state_->system = t;
}

std::size_t ManualClock::pending_waits() const {
    std::lock_guard lock(state_->mu);
    return state_->waits.size();
}

bool ManualClock::await_pending_waits(const std::function<bool(std::size_t)>& holds,
                                      std::chrono::milliseconds bound) const {
    std::unique_lock lock(state_->mu);
    return state_->changed.wait_for(lock, bound, [&] { return holds(state_->waits.size()); });
}

bool ManualClock::await_wait_due_within(Duration d, std::chrono::milliseconds bound) const {
    std::unique_lock lock(state_->mu);
    return state_->changed.wait_for(lock, bound, [&] {
        return !state_->waits.empty() && state_->waits.begin()->first <= state_->steady + d;
    });
}

}  // namespace velta::test
