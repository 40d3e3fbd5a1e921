#pragma once
// The host's side of the pairing: the hybrid key agreement (X25519 with
// ML-KEM-768) answering the web client's key message, the two direction keys
// and the six-digit code the user compares, the key fingerprint checked
// against the pasted pairing text, and the one key derivation of the bridge.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veltatransfer/pqc/random_source.h"
#include "veltatransfer/pqc/secret_array.h"

namespace velta::bridge {

inline constexpr std::size_t kPairingMessageSize = 1216;  // X25519 key, ML-KEM encapsulation key
inline constexpr std::size_t kPairingReplySize = 1120;    // X25519 key, ML-KEM ciphertext
inline constexpr std::size_t kFingerprintLength = 22;

struct BridgePairing {
    std::vector<std::uint8_t> reply;  // kPairingReplySize bytes
    std::string verification;         // "048 613"
    transfer::SecretArray<32> web_to_host_key;
    transfer::SecretArray<32> host_to_web_key;
};

// The pairing, or the error text.
std::variant<BridgePairing, std::string> bridge_pair(std::span<const std::uint8_t> message,
                                                     transfer::RandomSource& random = transfer::system_random());

// 22 characters of base64url: the first 16 bytes of SHA-256 over
// "corvane-bridge-v1/fp" and the data.
std::string bridge_key_fingerprint(std::span<const std::uint8_t> data);

// HKDF-SHA-256 with the info "corvane-bridge-v1/" + label; no salt is the
// RFC's zero salt. Fills `out` (at most 8160 bytes).
void bridge_hkdf(std::span<const std::uint8_t> ikm, std::optional<std::span<const std::uint8_t, 32>> salt,
                 std::string_view label, std::span<std::uint8_t> out);

// Six digits with a blank after the third, from the 4 derived bytes.
std::string bridge_verification_code(std::span<const std::uint8_t, 4> bytes);

}  // namespace velta::bridge
