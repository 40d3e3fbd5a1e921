#pragma once
// The one live watch of the process (the folder the user has open, kept in
// IDLE by a task of its own) as its starts and stops see it. Starts and stops
// queue behind the slot's lock; after a watch has ended by itself its handle
// stays in the slot until the next start or stop takes it out.
//
// An account's deletion or move ends its watch too, without the lock (a
// start holds it across a connection) and without waiting for the task: the
// watch says DONE and LOGOUT and ends, and the next start or stop takes its
// handle out as usual.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/async_mutex.h"
#include "core/cancel_token.h"
#include "core/task_handle.h"
#include "records/account.h"

namespace velta::mail {

// Raised by an account's end: the watch leaves at once, answers unawaited.
using LiveLeave = std::shared_ptr<std::atomic<bool>>;

// The running watch's account, as its deletion or move finds it.
class LiveWatchAccount {
public:
    // How often the account was deleted or saved: read by a start before
    // it reads the account's row.
    std::uint64_t changes_of(const std::string& account_id);
    // A start's watch with `copy`: `spawn` starts it and gives its signal,
    // unless the account changed since `changes_of` answered `changes`
    // (false: nothing started, the copy may be stale).
    bool start(const Account& copy, LiveLeave leave, std::uint64_t changes,
               const std::function<CancelToken()>& spawn);
    // The account was deleted (no row) or saved as `now`: its watch ends
    // when it is deleted or moved away from the watch's copy.
    void change(const std::string& account_id, const std::optional<Account>& now);

private:
    struct Watched {
        Account copy;
        CancelToken token;
        LiveLeave leave;
    };
    std::mutex mu_;
    std::optional<Watched> watched_;
    std::map<std::string, std::uint64_t> changes_;
};

struct LiveWatchSlot {
    AsyncMutex lock;
    std::optional<TaskHandle> running;  // under `lock`
    LiveWatchAccount account;           // its own lock
};

// With the slot locked: takes the running watch out, cancels it and returns
// once its task has ended (a task that failed counts as ended).
Task<void> stop_live_watch(std::optional<TaskHandle>& running);

// The body of `live_watch_stop`: lock, stop the running watch, release.
// Nothing to do when no watch runs.
Task<void> live_watch_stop(LiveWatchSlot& slot);

}  // namespace velta::mail
