#include "veltatransfer/autoverify/autoverify_registry.h"

#include <atomic>
#include <map>

namespace velta::autoverify {

namespace {

struct Registry {
    std::mutex mu;
    std::map<std::string, AutoverifyEntry, std::less<>> entries;
};

Registry& autoverify_registry() {
    static Registry r;
    return r;
}

}  // namespace

std::uint64_t next_autoverify_generation() {
    static std::atomic<std::uint64_t> generation{1};
    return generation.fetch_add(1);
}

std::shared_ptr<TriedCodes> register_autoverify(const std::string& email, CancelToken token, std::uint64_t generation,
                                                const std::vector<std::string>& tried_if_new) {
    Registry& r = autoverify_registry();
    std::lock_guard lock(r.mu);
    std::shared_ptr<TriedCodes> tried;
    if (auto it = r.entries.find(email); it != r.entries.end()) {
        it->second.token.cancel();
        tried = it->second.tried;
        r.entries.erase(it);
    } else {
        tried = std::make_shared<TriedCodes>(tried_if_new);
    }
    r.entries.insert_or_assign(email, AutoverifyEntry{std::move(token), tried, generation});
    return tried;
}

bool leave_autoverify_registry(std::string_view email, std::uint64_t generation) {
    Registry& r = autoverify_registry();
    std::lock_guard lock(r.mu);
    auto it = r.entries.find(email);
    if (it == r.entries.end() || it->second.generation != generation) return false;
    r.entries.erase(it);
    return true;
}

bool cancel_autoverify(std::string_view email) {
    Registry& r = autoverify_registry();
    std::lock_guard lock(r.mu);
    auto it = r.entries.find(email);
    if (it == r.entries.end()) return false;
    it->second.token.cancel();
    return true;
}

std::optional<std::uint64_t> running_autoverify(std::string_view email) {
    Registry& r = autoverify_registry();
    std::lock_guard lock(r.mu);
    auto it = r.entries.find(email);
    if (it == r.entries.end()) return std::nullopt;
    return it->second.generation;
}

}  // namespace velta::autoverify
