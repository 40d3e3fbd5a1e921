/*
 * Gives each account id its own lock. `mu_` covers only the map and the counter and is released
 * before the wait, so a held account delays no other account.
 */
#include "app/account_change_locks.h"

namespace velta::app {

Task<AsyncMutex::Guard> AccountChangeLocks::lock(std::string account_id) {
    AsyncMutex* m = nullptr;
    {
        std::lock_guard lock(mu_);
        auto& slot = locks_[account_id];
        if (!slot) slot = std::make_unique<AsyncMutex>();
        m = slot.get();
    }
    // Tried first, so an uncontended call is not counted in `waiting_`.
    if (auto free = m->try_lock()) co_return std::move(*free);
    {
        std::lock_guard lock(mu_);
        ++waiting_;
    }
    AsyncMutex::Guard guard = co_await m->lock();
    {
        std::lock_guard lock(mu_);
        --waiting_;
    }
    co_return guard;
}

std::size_t AccountChangeLocks::waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
}

}  // namespace velta::app
