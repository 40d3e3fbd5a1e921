#pragma once
// The running mailbox watcher of each account, and those still ending after a stop.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/async_mutex.h"
#include "core/task_handle.h"

namespace velta::app {

struct WatcherMap {
    // Held only to read or change the maps, never across a wait for a watcher.
    AsyncMutex lock;
    std::map<std::string, TaskHandle> running;   // under `lock`
    std::map<std::string, JoinHandle> ending;    // under `lock`: stopped, not yet ended

    // One restart or stop of an account at a time, held across its waits
    // for the account's old watcher: a watcher slow to end holds up its own
    // account only. The holder keeps the mutex alive by the pointer.
    std::shared_ptr<AsyncMutex> turn(const std::string& account_id) {
        std::lock_guard held(turns_mu);
        auto& slot = turns[account_id];
        if (!slot) slot = std::make_shared<AsyncMutex>();
        return slot;
    }

private:
    std::mutex turns_mu;
    std::map<std::string, std::shared_ptr<AsyncMutex>> turns;  // one per account seen
};

}  // namespace velta::app
