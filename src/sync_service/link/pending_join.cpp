/*
 * Moves a pending join in and out of one mutex-guarded slot. A poll can copy the sending texts
 * with peek and leave the join in place, or take the whole join and return it with put_back if it
 * is still needed.
 */
#include "sync_service/link/pending_join.h"

#include <utility>

namespace velta::sync {

void PendingJoinSlot::put(PendingJoin join) {
    // Declared outside the locked block so that the replaced join is destroyed only after the
    // mutex is released.
    std::optional<PendingJoin> dropped;
    {
        std::lock_guard lock(mu_);
        dropped = std::exchange(join_, std::move(join));
    }
}

// The pairing keys are not copied; they stay in the slot.
std::optional<PendingJoinAddress> PendingJoinSlot::peek() const {
    std::lock_guard lock(mu_);
    if (!join_) return std::nullopt;
    return PendingJoinAddress{join_->api_base, join_->link_id, join_->join_secret};
}

std::optional<PendingJoin> PendingJoinSlot::take() {
    std::lock_guard lock(mu_);
    return std::exchange(join_, std::nullopt);
}

void PendingJoinSlot::put_back(PendingJoin join) {
    std::lock_guard lock(mu_);
    // When the slot is occupied, the argument is simply dropped and the newer join stays.
    if (!join_) join_ = std::move(join);
}

bool PendingJoinSlot::empty() const {
    std::lock_guard lock(mu_);
    return !join_;
}

// The local static is constructed on first use, which C++ makes thread-safe.
PendingJoinSlot& pending_join_slot() {
    static PendingJoinSlot slot;
    return slot;
}

}  // namespace velta::sync
