#pragma once
// Waits that the front end may cut short. The account watchers and the live
// watch wait here before they try again; `watchers_nudge` brings every such
// wait forward, but a waiter retries early at most once every 30 s however
// often the front end asks.
//
//   auto handle = state.nudges().nudge_register();      // once per task
//   bool early = co_await nudge_wait(clock, *handle, delay, true);

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "core/permit_signal.h"

namespace velta::mail {

inline constexpr Duration kNudgeSpacing = std::chrono::seconds(30);

// Shared by one waiting task (its owner, holding it strongly) and the
// registry (holding it weakly).
class NudgeHandle {
public:
    NudgeHandle();

    // True when a nudge ended the wait early. A plain (not nudgeable) wait
    // neither touches the handle nor can be nudged.
    friend Task<bool> nudge_wait(Clock& clock, NudgeHandle& handle, Duration duration, bool nudgeable);
    friend class NudgeRegistry;
    friend void nudge_reset_slot(NudgeHandle& handle);

    // Inside a nudgeable wait.
    bool waiting() const;
    std::optional<SteadyTime> last_early_wake() const;

private:
    void signal();
    Task<void> woken();

    mutable std::mutex mu_;
    std::optional<SteadyTime> deadline_;
    std::optional<SteadyTime> last_early_wake_;
    bool nudged_ = false;
    Duration min_spacing_ = kNudgeSpacing;
    PermitSignal wake_;
};

// Ends a nudgeable wait: no deadline, not nudged. Runs also when the wait is
// abandoned because its owner was cancelled.
void nudge_reset_slot(NudgeHandle& handle);

Task<bool> nudge_wait(Clock& clock, NudgeHandle& handle, Duration duration, bool nudgeable);

class NudgeRegistry {
public:
    std::shared_ptr<NudgeHandle> nudge_register();
    // Brings forward every nudgeable wait in progress; answers how many moved.
    // Never waits on a waiter.
    std::size_t nudge_watchers(SteadyTime now);
    // Live registrations (dead ones are pruned first).
    std::size_t registered();

private:
    std::vector<std::shared_ptr<NudgeHandle>> live_locked();

    std::mutex mu_;
    std::vector<std::weak_ptr<NudgeHandle>> entries_;
};

}  // namespace velta::mail
