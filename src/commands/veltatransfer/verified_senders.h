#pragma once
// The senders the directory confirmed during this run: the directory's base,
// the address (trimmed, lower-cased) and the two signing-key texts as they
// came. Only in memory, forgotten when the program ends; a sign-out keeps
// them, since what an address publishes does not depend on the account.

#include <string>

namespace velta::commands {

struct VerifiedSender {
    std::string directory_base;
    std::string address;
    std::string ed25519;
    std::string mldsa65;

    auto operator<=>(const VerifiedSender&) const = default;
};

bool is_verified_sender(const VerifiedSender& sender);
void add_verified_sender(VerifiedSender sender);
// Forgets every confirmation, as a restart does.
void clear_verified_senders();

}  // namespace velta::commands
