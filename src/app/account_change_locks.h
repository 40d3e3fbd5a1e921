#pragma once
// One asynchronous lock per account, held by a save of the account, its
// deletion, a reconnect, a display-name or POP3 change, a received device
// bundle's apply, a sync run's following of the accounts it deleted or
// changed, and the start's watcher of the account, from before their first
// read or write until their watcher is started or stopped: whichever comes
// second finds the other done whole, so a deleted account never keeps a
// row, a secret or a watcher, and a saved one never loses its password to
// a deletion that came first. A bundle takes its accounts' locks in the order of their ids.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/async.h"
#include "core/async_mutex.h"

namespace velta::app {

class AccountChangeLocks {
public:
    Task<AsyncMutex::Guard> lock(std::string account_id);
    // How many commands wait for an account another one holds (lets a test
    // see one wait).
    std::size_t waiting();

private:
    std::mutex mu_;
    // One per account seen, never erased: every command on an account meets
    // the same mutex (a guard keeps its mutex's state alive by itself).
    std::map<std::string, std::unique_ptr<AsyncMutex>> locks_;
    std::size_t waiting_ = 0;
};

}  // namespace velta::app
