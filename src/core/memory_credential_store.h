/*
 * Keeps secrets in a map keyed by the pair of service and user, with one mutex around every
 * access. Each operation calls `refuse_blocking_call` before it takes the lock, then works on
 * copies of its arguments or results, so nothing returned refers into the map.
 */
#pragma once
// A credential store held in memory: for tests, and wherever no secret may
// reach the system store.

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/credential_store.h"
#include "core/thread_marks.h"

namespace velta {

class MemoryCredentialStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view service,
                                           std::string_view user) override {
        // The stand-in of the Secret Service: refused where a real call would be.
        refuse_blocking_call("Secret Service lookup (credential store get)");
        std::lock_guard lock(mu_);
        auto it = entries_.find({std::string(service), std::string(user)});
        // A missing entry is a success holding an empty optional, not an error.
        if (it == entries_.end()) return std::optional<std::string>{};
        return std::optional<std::string>{it->second};
    }
    Result<> set(std::string_view service, std::string_view user,
                 std::string_view secret) override {
        refuse_blocking_call("Secret Service store (credential store set)");
        std::lock_guard lock(mu_);
        // Adds the entry or overwrites the secret already stored for this pair.
        entries_[{std::string(service), std::string(user)}] = std::string(secret);
        return ok();
    }
    Result<> remove(std::string_view service, std::string_view user) override {
        refuse_blocking_call("Secret Service clear (credential store remove)");
        std::lock_guard lock(mu_);
        // Erasing an absent pair does nothing and still reports success.
        entries_.erase({std::string(service), std::string(user)});
        return ok();
    }

    Result<std::vector<std::string>> users(std::string_view service) override {
        refuse_blocking_call("Secret Service search (credential store users)");
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        // Walks the entries of all services and keeps the matching ones. The map orders its keys
        // by service, then user, so the names come out sorted and without duplicates.
        for (const auto& [key, secret] : entries_)
            if (key.first == service) out.push_back(key.second);
        return out;
    }

private:
    std::mutex mu_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace velta
