/*
 * Keeps the set of entries in use under one mutex. A hold waits until none of its names is in that
 * set, inserts them together, and returns a pointer whose deleter takes them out and wakes the
 * waiters.
 */
#include "core/secret_entry_locks.h"

#include <algorithm>
#include <vector>

namespace velta {

std::shared_ptr<void> SecretEntryLocks::hold(std::span<const std::string> users) {
    // A set, so a name given twice is held and released once.
    std::set<std::string, std::less<>> wanted(users.begin(), users.end());
    auto free = [&] {
        return std::none_of(wanted.begin(), wanted.end(), [&](const std::string& u) { return held_.contains(u); });
    };
    std::unique_lock lock(mu_);
    if (!free()) {
        ++waiting_;
        freed_.wait(lock, free);
        --waiting_;
    }
    std::vector<std::set<std::string, std::less<>>::iterator> entries;
    for (const auto& u : wanted) entries.push_back(held_.insert(u).first);
    // The pointer does not own this object, which must outlive it. Erasing by iterator is sound
    // because inserting or erasing other set elements leaves it valid.
    return std::shared_ptr<void>(static_cast<void*>(this), [this, entries = std::move(entries)](void*) {
        {
            std::lock_guard released(mu_);
            for (auto entry : entries) held_.erase(entry);
        }
        // Wakes all, as waiters may want different entries.
        freed_.notify_all();
    });
}

std::shared_ptr<void> SecretEntryLocks::hold(std::string_view user) {
    const std::string one(user);
    return hold(std::span<const std::string>(&one, 1));
}

std::size_t SecretEntryLocks::waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
}

}  // namespace velta
