#pragma once
// A transfer identity: one address with its four secret seeds and the
// public keys rebuilt from them. Only the seeds, the address and the
// creation time are ever stored; the seeds are wiped with the value.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "records/keys.h"
#include "veltatransfer/pqc/classical.h"
#include "veltatransfer/pqc/random_source.h"
#include "veltatransfer/pqc/secret_array.h"

namespace velta::transfer {

struct VltrIdentity {
    std::string email;
    std::string created_at;  // RFC 3339, "+00:00"
    SecretArray<32> x25519_secret;
    Key32 x25519_public{};
    SecretArray<64> mlkem_seed;
    std::vector<std::uint8_t> mlkem_public;  // 1184 bytes
    SecretArray<32> ed25519_seed;
    Key32 ed25519_public{};
    SecretArray<32> mldsa_seed;
    std::vector<std::uint8_t> mldsa_public;  // 1952 bytes

    // New keys; the address trimmed of Unicode white space and lower-cased;
    // created now.
    static VltrIdentity generate(std::string_view email, const Clock& clock, RandomSource& random = system_random());
    // The two texts are kept exactly as given.
    static VltrIdentity from_seeds(std::string email, std::string created_at, std::span<const std::uint8_t, 32> x25519,
                                   std::span<const std::uint8_t, 64> mlkem, std::span<const std::uint8_t, 32> ed25519,
                                   std::span<const std::uint8_t, 32> mldsa);
    IdentitySeeds to_seeds() const;
};

// The seed form back to an identity: a seed of the wrong width is a parse
// error with one text for all four.
Result<VltrIdentity> identity_from_seeds(const IdentitySeeds& seeds);

// UTC with 0, 3, 6 or 9 fraction digits (the fewest that are exact).
std::string rfc3339_creation_time(SystemTime t);

}  // namespace velta::transfer
