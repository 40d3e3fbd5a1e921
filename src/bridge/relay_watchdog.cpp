/*
 * Races the deadline's timer against both tokens in one coroutine; an exception from the race ends
 * the watchdog without calling `on_fire`.
 */
#include "bridge/relay_watchdog.h"

#include <utility>

#include "core/race.h"

namespace velta::bridge {

Task<void> relay_watchdog(std::shared_ptr<Timer> timer, SteadyTime deadline, CancelToken done, CancelToken cancel,
                          std::function<void()> on_fire) {
    try {
        auto watching = race(timer->wait_until(deadline), done.cancelled(), cancel.cancelled());
        co_await std::move(watching);
    } catch (...) {
        co_return;
    }
    // Asks the token itself, not the race's winner, so `done` prevails even when another wait
    // finished first.
    if (done.is_cancelled()) co_return;
    on_fire();
}

}  // namespace velta::bridge
