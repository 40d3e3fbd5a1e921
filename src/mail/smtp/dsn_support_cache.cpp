/*
 * A mutex guards each access to the map, and answers are returned by value. An absent key gives
 * nullopt, distinct from a known false; recording again replaces the older answer.
 */
#include "mail/smtp/dsn_support_cache.h"

namespace velta::mail {

std::optional<bool> DsnSupportCache::lookup(const DsnCacheKey& key) const {
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

void DsnSupportCache::record(const DsnCacheKey& key, bool offers_dsn) {
    std::lock_guard lock(mu_);
    map_[key] = offers_dsn;
}

void DsnSupportCache::clear() {
    std::lock_guard lock(mu_);
    map_.clear();
}

DsnSupportCache& dsn_support_cache() {
    static DsnSupportCache cache;
    return cache;
}

}  // namespace velta::mail
