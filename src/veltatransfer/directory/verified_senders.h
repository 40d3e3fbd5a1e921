#pragma once
// The senders the directory confirmed during this run: the directory's base,
// the address (trimmed, lower-cased) and the two signing-key texts as they
// came. Only in memory, held by the application state, so a restart forgets
// them; a sign-out keeps them, since what an address publishes does not
// depend on the account.

#include <mutex>
#include <set>
#include <string>

namespace velta::veltatransfer {

struct VerifiedSender {
    std::string directory_base;
    std::string address;
    std::string ed25519;
    std::string mldsa65;

    auto operator<=>(const VerifiedSender&) const = default;
};

class VerifiedSenders {
public:
    bool contains(const VerifiedSender& sender) const;
    void add(VerifiedSender sender);

private:
    mutable std::mutex mutex_;
    std::set<VerifiedSender> senders_;
};

}  // namespace velta::veltatransfer
