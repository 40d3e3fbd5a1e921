/*
 * A start and a later change of the account meet through a per-account counter. The start reads
 * changes_of before it loads the account, and start() launches the task only if the counter has
 * not moved since. change() raises the counter and ends a matching watch under the same mutex,
 * while stopping empties the slot and awaits the task.
 */
#include "mail/watch/live_watch_slot.h"

#include <utility>

#include "accounts/account_moves.h"

namespace velta::mail {

std::uint64_t LiveWatchAccount::changes_of(const std::string& account_id) {
    std::lock_guard lock(mu_);
    return changes_[account_id];
}

bool LiveWatchAccount::start(const Account& copy, LiveLeave leave, std::uint64_t changes,
                             const std::function<CancelToken()>& spawn) {
    // Under the lock: a change either comes before (nothing starts) or
    // finds the watch and ends it.
    std::lock_guard lock(mu_);
    if (changes_[copy.id] != changes) return false;
    watched_ = Watched{copy, spawn(), std::move(leave)};
    return true;
}

void LiveWatchAccount::change(const std::string& account_id, const std::optional<Account>& now) {
    std::lock_guard lock(mu_);
    ++changes_[account_id];
    if (!watched_ || watched_->copy.id != account_id) return;
    if (now && !accounts::moves_away(watched_->copy, *now)) return;
    // Raised before the cancel, so a task woken by its token already finds the flag set.
    watched_->leave->store(true, std::memory_order_release);
    watched_->token.cancel();
    watched_.reset();
}

Task<void> stop_live_watch(std::optional<TaskHandle>& running) {
    std::optional<TaskHandle> taken = std::exchange(running, std::nullopt);
    if (taken) co_await taken->stop();
}

Task<void> live_watch_stop(LiveWatchSlot& slot) {
    auto guard = co_await slot.lock.lock();
    co_await stop_live_watch(slot.running);
}

}  // namespace velta::mail
