#include "core/secret_entry_locks.h"

namespace velta {

std::shared_ptr<void> SecretEntryLocks::hold(std::string_view user) {
    std::unique_lock lock(mu_);
    freed_.wait(lock, [&] { return !held_.contains(user); });
    auto entry = held_.emplace(user).first;
    return std::shared_ptr<void>(static_cast<void*>(this), [this, entry](void*) {
        {
            std::lock_guard released(mu_);
            held_.erase(entry);
        }
        freed_.notify_all();
    });
}

}  // namespace velta
