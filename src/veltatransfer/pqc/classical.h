#pragma once
// The classical halves through OpenSSL: X25519 (the secret is kept as drawn
// and clamped at each use) and pure Ed25519, with the RFC 8032 point
// decoding that the signature check reports on its own.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "veltatransfer/pqc/secret_array.h"

namespace velta::transfer {

using Key32 = std::array<std::uint8_t, 32>;
using Signature64 = std::array<std::uint8_t, 64>;

Key32 x25519_public_key(std::span<const std::uint8_t, 32> secret);
// None when the peer key gives the all-zero value (a small-order point).
std::optional<SecretArray<32>> x25519_shared(std::span<const std::uint8_t, 32> secret,
                                             std::span<const std::uint8_t, 32> peer_public);
// A one-time secret's public key and its shared value with the peer, from
// one expansion of the secret.
struct X25519Exchange {
    Key32 own_public{};
    std::optional<SecretArray<32>> shared;  // none for a small-order peer key
};
X25519Exchange x25519_exchange(std::span<const std::uint8_t, 32> secret, std::span<const std::uint8_t, 32> peer_public);

Key32 ed25519_public_key(std::span<const std::uint8_t, 32> seed);
Signature64 ed25519_sign(std::span<const std::uint8_t, 32> seed, std::span<const std::uint8_t> message);
// y below p, a square root of (y^2 - 1) / (d y^2 + 1), and no "negative zero" x.
bool ed25519_key_is_point(std::span<const std::uint8_t, 32> key);
// Cofactorless, S below the group order, R compared by its encoding.
bool ed25519_verify(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature);

}  // namespace velta::transfer
