#pragma once
// The check every bundle from outside passes before any use: its keys
// decode to their exact sizes, its fingerprint is the one its address and
// keys give, and its self-signature verifies with its own keys. Failures
// are bare-message texts in the UI language; nothing is kept.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/keys.h"
#include "veltatransfer/pqc/classical.h"

namespace velta::transfer {

struct BundleSigningKeys {
    Key32 ed25519{};
    std::vector<std::uint8_t> mldsa65;  // as decoded, any length
};

Result<> verify_published_identity(const PublicBundle& bundle);
Result<Key32> bundle_x25519_key(const PublicBundle& bundle);
Result<Key32> decode_ed25519_key(std::string_view text);
Result<BundleSigningKeys> bundle_signing_keys(const PublicBundle& bundle);
// A signature by the bundle's owner (a package header); the dual check's
// text comes back unchanged.
Result<> verify_bundle_signature(const PublicBundle& bundle, std::span<const std::uint8_t> message,
                                 std::span<const std::uint8_t, 64> ed25519_signature,
                                 std::span<const std::uint8_t> mldsa65_signature);

}  // namespace velta::transfer
