#pragma once
// The joining device's link between `link_join` and `link_poll`: one
// process-wide slot, empty at start, holding at most one pending join. Its
// one-time secret halves are wiped when the join is dropped or replaced.
// The lock is held only to swap a join in or take it out, never across a
// request.

#include <mutex>
#include <optional>
#include <string>

#include "veltatransfer/pairing/pairing_secrets.h"

namespace velta::sync {

struct PendingJoin {
    std::string api_base;  // as the join used it
    std::string link_id;
    std::string join_secret;
    transfer::PairingSecrets keys;  // mlkem_seed and x25519_secret
};

// The three texts a poll sends with, copied out of the slot.
struct PendingJoinAddress {
    std::string api_base;
    std::string link_id;
    std::string join_secret;
};

class PendingJoinSlot {
public:
    // Replaces (and so wipes) an earlier join.
    void put(PendingJoin join);
    std::optional<PendingJoinAddress> peek() const;
    // Empties the slot; none when it was empty.
    std::optional<PendingJoin> take();
    // Puts a taken join back unless a newer join took its place meanwhile.
    void put_back(PendingJoin join);
    bool empty() const;

private:
    mutable std::mutex mu_;
    std::optional<PendingJoin> join_;
};

PendingJoinSlot& pending_join_slot();

}  // namespace velta::sync
