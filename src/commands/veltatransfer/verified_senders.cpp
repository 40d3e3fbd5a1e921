/*
 * Keeps one process-wide set of confirmed senders, reached through a single accessor, with each
 * operation holding the set's mutex for its whole length. A lookup matches when all four fields
 * are equal, and adding a known sender changes nothing.
 */
#include "commands/veltatransfer/verified_senders.h"

#include <mutex>
#include <set>

namespace velta::commands {

namespace {

struct VerifiedSenderSet {
    std::mutex mutex;
    std::set<VerifiedSender> senders;
};

VerifiedSenderSet& verified_sender_set() {
    static VerifiedSenderSet set;
    return set;
}

}  // namespace

bool is_verified_sender(const VerifiedSender& sender) {
    auto& s = verified_sender_set();
    std::lock_guard lock(s.mutex);
    return s.senders.contains(sender);
}

void add_verified_sender(VerifiedSender sender) {
    auto& s = verified_sender_set();
    std::lock_guard lock(s.mutex);
    s.senders.insert(std::move(sender));
}

void clear_verified_senders() {
    auto& s = verified_sender_set();
    std::lock_guard lock(s.mutex);
    s.senders.clear();
}

}  // namespace velta::commands
