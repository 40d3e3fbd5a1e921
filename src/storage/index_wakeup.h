#pragma once
// A wake-up signal for the embedding indexer: notifications given while
// nobody waits collapse into one pending wake-up.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velta::storage {

class IndexWakeup {
public:
    void notify() {
        {
            std::lock_guard lock(mu_);
            pending_ = true;
        }
        cv_.notify_all();
    }
    // True when woken (the pending wake-up is consumed), false on timeout.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mu_);
        bool woken = cv_.wait_for(lock, timeout, [&] { return pending_; });
        pending_ = false;
        return woken;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool pending_ = false;
};

}  // namespace velta::storage
