/*
 * Both registries are function-local statics, each behind its own mutex, so looking up a lock does
 * not contend with reading a sync stamp.
 */
#include "mail/pop3_sync/pop3_account_lock.h"

#include <map>
#include <mutex>
#include <string>

namespace velta::pop3 {

namespace {

struct Locks {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<AsyncMutex>, std::less<>> by_account;
};

struct LastSync {
    std::mutex mu;
    std::map<std::string, SteadyTime, std::less<>> by_account;
};

Locks& locks() {
    static Locks l;
    return l;
}

LastSync& last_sync() {
    static LastSync l;
    return l;
}

}  // namespace

// The map mutex covers the lookup alone. The caller gets a shared handle to the account's mutex
// and waits on that one after the map is free again.
std::shared_ptr<AsyncMutex> pop3_account_lock(std::string_view account_id) {
    Locks& l = locks();
    std::lock_guard lock(l.mu);
    auto it = l.by_account.find(account_id);
    if (it == l.by_account.end())
        it = l.by_account.emplace(std::string(account_id), std::make_shared<AsyncMutex>()).first;
    return it->second;
}

std::optional<SteadyTime> pop3_last_sync(std::string_view account_id) {
    LastSync& l = last_sync();
    std::lock_guard lock(l.mu);
    auto it = l.by_account.find(account_id);
    // No stamp means no successful download in this process yet, which callers treat as due.
    if (it == l.by_account.end()) return std::nullopt;
    return it->second;
}

void pop3_set_last_sync(std::string_view account_id, SteadyTime at) {
    LastSync& l = last_sync();
    std::lock_guard lock(l.mu);
    l.by_account.insert_or_assign(std::string(account_id), at);
}

}  // namespace velta::pop3
