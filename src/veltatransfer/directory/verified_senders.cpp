/*
 * Guards one set with a mutex held for each lookup or insert; adding an equal sender again changes
 * nothing.
 */
#include "veltatransfer/directory/verified_senders.h"

namespace velta::veltatransfer {

bool VerifiedSenders::contains(const VerifiedSender& sender) const {
    std::lock_guard lock(mutex_);
    return senders_.contains(sender);
}

void VerifiedSenders::add(VerifiedSender sender) {
    std::lock_guard lock(mutex_);
    senders_.insert(std::move(sender));
}

}  // namespace velta::veltatransfer
