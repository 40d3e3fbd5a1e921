#pragma once
// The tasks that run, one per address: each entry holds its task's
// cancellation token, the set of codes the directory refused (shared with
// the task, and handed on to a task that replaces it) and the task's
// generation, so that a replaced task ending late leaves its successor's
// entry alone.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_token.h"

namespace velta::autoverify {

// Codes refused for one request; its own lock, never held across a request
// (only across the save of the stored list).
class TriedCodes {
public:
    explicit TriedCodes(const std::vector<std::string>& codes = {}) : codes_(codes.begin(), codes.end()) {}
    void add(const std::string& code) {
        std::lock_guard lock(mu_);
        codes_.insert(code);
    }
    std::set<std::string> snapshot() const {
        std::lock_guard lock(mu_);
        return codes_;
    }
    std::vector<std::string> list() const {
        std::lock_guard lock(mu_);
        return {codes_.begin(), codes_.end()};
    }
    // Runs `f` on the codes while they stay locked: saves made from the set
    // land in the order their lists were taken, so none writes an older one.
    template <class F>
    void with_list(F&& f) const {
        std::lock_guard lock(mu_);
        f(std::vector<std::string>(codes_.begin(), codes_.end()));
    }

private:
    mutable std::mutex mu_;
    std::set<std::string> codes_;
};

struct AutoverifyEntry {
    CancelToken token;
    std::shared_ptr<TriedCodes> tried;
    std::uint64_t generation = 0;
};

// A new generation, never given twice in the process.
std::uint64_t next_autoverify_generation();

// Puts the entry for `email`: an entry already there has its token cancelled
// and its tried set carried over (`tried_if_new` seeds a first one). Answers
// the tried set now in force.
std::shared_ptr<TriedCodes> register_autoverify(const std::string& email, CancelToken token, std::uint64_t generation,
                                                const std::vector<std::string>& tried_if_new);

// Removes the entry when it still belongs to `generation`; true when it did.
bool leave_autoverify_registry(std::string_view email, std::uint64_t generation);

// Asks the address's task to give up; it leaves the registry when it ends.
bool cancel_autoverify(std::string_view email);

// Whether a task runs for the address, and its generation.
std::optional<std::uint64_t> running_autoverify(std::string_view email);

}  // namespace velta::autoverify
