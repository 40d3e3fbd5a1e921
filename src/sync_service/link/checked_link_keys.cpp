/*
 * Keeps checked keys by link id in one process-wide map, with each access under its mutex.
 */
#include "sync_service/link/checked_link_keys.h"

namespace velta::sync {

void CheckedLinkKeys::remember(std::string link_id, EphPub keys) {
    std::lock_guard lock(mu_);
    // Checking the same link again replaces the keys remembered before.
    keys_.insert_or_assign(std::move(link_id), std::move(keys));
}

std::optional<EphPub> CheckedLinkKeys::find(std::string_view link_id) const {
    std::lock_guard lock(mu_);
    auto it = keys_.find(link_id);
    if (it == keys_.end()) return std::nullopt;
    // A copy, so it stays valid once the lock is released or the entry forgotten.
    return it->second;
}

void CheckedLinkKeys::forget(std::string_view link_id) {
    std::lock_guard lock(mu_);
    if (auto it = keys_.find(link_id); it != keys_.end()) keys_.erase(it);
}

CheckedLinkKeys& checked_link_keys() {
    static CheckedLinkKeys keys;
    return keys;
}

}  // namespace velta::sync
