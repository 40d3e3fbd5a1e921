#include "manual_clock.h"

#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/system/system_error.hpp>

namespace velta::test {

class ManualTimer final : public Timer {
public:
    ManualTimer(ManualClock& clock, Executor ex) : clock_(clock), ex_(std::move(ex)) {}

    Task<void> wait_until(SteadyTime deadline) override {
        if (deadline <= clock_.steady_now()) co_return;
        auto wake = std::make_shared<ManualClock::Wake>(ex_, 1);
        {
            std::lock_guard lock(mu_);
            wake_ = wake;
        }
        auto id = clock_.add_wait(deadline, wake);
        boost::system::error_code ec;
        co_await wake->async_receive(asio::redirect_error(asio::use_awaitable, ec));
        clock_.remove_wait(id);
        {
            std::lock_guard lock(mu_);
            wake_.reset();
        }
        if (ec) throw boost::system::system_error(asio::error::operation_aborted);
    }

    void cancel() override {
        std::lock_guard lock(mu_);
        if (wake_) wake_->try_send(boost::system::error_code(asio::error::operation_aborted));
    }

private:
    ManualClock& clock_;
    Executor ex_;
    std::mutex mu_;
    std::shared_ptr<ManualClock::Wake> wake_;
};

// Arbitrary fixed start, so tests see stable wall-clock values.
ManualClock::ManualClock()
    : steady_(std::chrono::hours(1000)),
      system_(std::chrono::sys_days{std::chrono::year{2024} / 6 / 1}) {}

SteadyTime ManualClock::steady_now() const {
    std::lock_guard lock(mu_);
    return steady_;
}

SystemTime ManualClock::system_now() const {
    std::lock_guard lock(mu_);
    return system_;
}

std::unique_ptr<Timer> ManualClock::make_timer(Executor ex) {
    return std::make_unique<ManualTimer>(*this, std::move(ex));
}

void ManualClock::advance(Duration d) {
    std::vector<std::shared_ptr<Wake>> due;
    {
        std::lock_guard lock(mu_);
        steady_ += d;
        system_ += std::chrono::duration_cast<SystemTime::duration>(d);
        auto end = waits_.upper_bound(steady_);
        for (auto it = waits_.begin(); it != end; ++it) due.push_back(it->second.second);
        waits_.erase(waits_.begin(), end);
    }
    for (auto& w : due) w->try_send(boost::system::error_code{});
}

void ManualClock::set_system_now(SystemTime t) {
    std::lock_guard lock(mu_);
    system_ = t;
}

std::size_t ManualClock::pending_waits() const {
    std::lock_guard lock(mu_);
    return waits_.size();
}

std::uint64_t ManualClock::add_wait(SteadyTime deadline, std::shared_ptr<Wake> wake) {
    std::lock_guard lock(mu_);
    // The clock may have moved past the deadline since the caller looked.
    if (deadline <= steady_) {
        wake->try_send(boost::system::error_code{});
        return 0;
    }
    auto id = next_id_++;
    waits_.emplace(deadline, std::make_pair(id, std::move(wake)));
    return id;
}

void ManualClock::remove_wait(std::uint64_t id) {
    std::lock_guard lock(mu_);
    for (auto it = waits_.begin(); it != waits_.end(); ++it) {
        if (it->second.first == id) {
            waits_.erase(it);
            return;
        }
    }
}

}  // namespace velta::test
