/*
 * Implements waiting on top of an Asio steady timer and supplies the shared real clock. A relative
 * sleep becomes a deadline on the clock's own steady time, and each sleep makes its own timer
 * through the virtual make_timer, so another Clock controls both.
 */
#include "core/clock.h"

#include <boost/asio/steady_timer.hpp>

namespace velta {

namespace {

class SteadyTimer final : public Timer {
public:
    explicit SteadyTimer(Executor ex) : timer_(std::move(ex)) {}
    Task<void> wait_until(SteadyTime deadline) override {
        timer_.expires_at(deadline);
        co_await timer_.async_wait(asio::use_awaitable);
    }
    void cancel() override { timer_.cancel(); }

private:
    asio::steady_timer timer_;
};

}  // namespace

std::int64_t Clock::unix_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(system_now().time_since_epoch()).count();
}

Task<void> Clock::sleep_for(Duration d) { co_await sleep_until(steady_now() + d); }

Task<void> Clock::sleep_until(SteadyTime deadline) {
    // The timer lives in this coroutine's frame, so it outlasts the wait.
    auto timer = make_timer(co_await asio::this_coro::executor);
    co_await timer->wait_until(deadline);
}

std::unique_ptr<Timer> SystemClock::make_timer(Executor ex) {
    return std::make_unique<SteadyTimer>(std::move(ex));
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

}  // namespace velta
