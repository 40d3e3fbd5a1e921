#pragma once
// One asynchronous lock per account around the check-and-refresh of its
// OAuth token, so two sessions that find it due make one refresh and a
// rotated refresh token is never overwritten by a stale one.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/async_mutex.h"

namespace velta::mail {

class RefreshLocks {
public:
    std::shared_ptr<AsyncMutex> for_account(const std::string& account_id) {
        std::lock_guard lock(mu_);
        auto& slot = locks_[account_id];
        if (!slot) slot = std::make_shared<AsyncMutex>();
        return slot;
    }

private:
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<AsyncMutex>> locks_;
};

}  // namespace velta::mail
