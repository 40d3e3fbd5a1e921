/*
 * Implements waits whose deadline another task can pull forward. nudge_wait keeps its deadline in
 * the handle and races a sleep against the handle's wake signal; the registry lowers that deadline
 * and signals, and the waiter races again with the new value. A wait ends only once its deadline
 * has passed, and the nudged flag then tells whether it ended early. Deadline and flag are read
 * and written under the handle's own mutex.
 */
#include "mail/watch/nudge.h"

#include <algorithm>

#include "core/log.h"
#include "core/race.h"

namespace velta::mail {

namespace {
constexpr std::string_view kLog = "velta_mails_lib::mail::nudge";

// Armed for the whole of a nudgeable wait, however it ends.
struct ResetOnExit {
    NudgeHandle& handle;
    ~ResetOnExit() { nudge_reset_slot(handle); }
};
}  // namespace

NudgeHandle::NudgeHandle() = default;

bool NudgeHandle::waiting() const {
    std::lock_guard lock(mu_);
    return deadline_.has_value();
}

std::optional<SteadyTime> NudgeHandle::last_early_wake() const {
    std::lock_guard lock(mu_);
    return last_early_wake_;
}

void NudgeHandle::signal() { wake_.notify(); }

Task<void> NudgeHandle::woken() { return wake_.wait(); }

// last_early_wake_ is left as it is: it outlives the single wait, because the spacing of early
// retries is counted from it across waits.
void nudge_reset_slot(NudgeHandle& handle) {
    std::lock_guard lock(handle.mu_);
    handle.deadline_.reset();
    handle.nudged_ = false;
}

Task<bool> nudge_wait(Clock& clock, NudgeHandle& handle, Duration duration, bool nudgeable) {
    if (!nudgeable) {
        co_await clock.sleep_for(duration);
        co_return false;
    }
    {
        std::lock_guard lock(handle.mu_);
        handle.deadline_ = clock.steady_now() + duration;
        handle.nudged_ = false;
    }
    ResetOnExit reset{handle};
    for (;;) {
        SteadyTime deadline;
        {
            std::lock_guard lock(handle.mu_);
            deadline = *handle.deadline_;
        }
        auto woken = handle.woken();
        auto sleeping = clock.sleep_until(deadline);
        auto racing = race(std::move(woken), std::move(sleeping));
        auto ended = co_await std::move(racing);
        if (ended.index() == 0) {
            // The deadline may have moved: race again.
            continue;
        }
        const SteadyTime now = clock.steady_now();
        std::optional<bool> over;
        {
            std::lock_guard lock(handle.mu_);
            // If the sleep returns before the current deadline, over stays empty and the loop
            // waits again. A nudge that slips in after the sleep has ended but before this lock
            // still counts as early.
            if (handle.deadline_ && *handle.deadline_ <= now) {
                over = handle.nudged_;
                if (handle.nudged_) handle.last_early_wake_ = now;
            }
        }
        if (over) co_return *over;
    }
}

// The caller must hold mu_. One pass both prunes expired entries and collects strong references,
// so the handles returned stay alive after mu_ is released.
std::vector<std::shared_ptr<NudgeHandle>> NudgeRegistry::live_locked() {
    std::vector<std::shared_ptr<NudgeHandle>> live;
    std::erase_if(entries_, [&](const std::weak_ptr<NudgeHandle>& w) {
        auto h = w.lock();
        if (!h) return true;
        live.push_back(std::move(h));
        return false;
    });
    return live;
}

std::shared_ptr<NudgeHandle> NudgeRegistry::nudge_register() {
    auto handle = std::make_shared<NudgeHandle>();
    std::lock_guard lock(mu_);
    (void)live_locked();
    entries_.push_back(handle);
    return handle;
}

std::size_t NudgeRegistry::registered() {
    std::lock_guard lock(mu_);
    return live_locked().size();
}

std::size_t NudgeRegistry::nudge_watchers(SteadyTime now) {
    std::vector<std::shared_ptr<NudgeHandle>> live;
    {
        std::lock_guard lock(mu_);
        // Collected first so that mu_ is free again while the handles are locked one by one;
        // registering a task need not wait for this loop.
        live = live_locked();
    }
    std::size_t moved = 0;
    for (const auto& h : live) {
        {
            std::lock_guard lock(h->mu_);
            if (!h->deadline_) continue;
            SteadyTime candidate = now;
            // With the last early wake at 100 s and a nudge at 110 s, the candidate is 130 s. It
            // replaces a deadline of 200 s, but one of 125 s stays, since a nudge must never
            // lengthen a wait.
            if (h->last_early_wake_) candidate = std::max(now, *h->last_early_wake_ + h->min_spacing_);
            if (candidate >= *h->deadline_) continue;
            h->deadline_ = candidate;
            h->nudged_ = true;
        }
        // Signalled after the new deadline is stored and the lock released, so the woken waiter
        // reads the new value without blocking on this thread.
        h->signal();
        ++moved;
    }
    live.clear();
    if (moved > 0) log::debug(kLog, "réveil des veilles : {} nouvel(s) essai(s) avancé(s)", moved);
    return moved;
}

}  // namespace velta::mail
