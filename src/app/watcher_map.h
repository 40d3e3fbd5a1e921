#pragma once
// The running mailbox watcher of each account, and those still ending after a stop.

#include <map>
#include <string>

#include "core/async_mutex.h"
#include "core/task_handle.h"

namespace velta::app {

struct WatcherMap {
    AsyncMutex lock;
    std::map<std::string, TaskHandle> running;   // under `lock`
    std::map<std::string, JoinHandle> ending;    // under `lock`: stopped, not yet ended
};

}  // namespace velta::app
