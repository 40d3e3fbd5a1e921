#pragma once
// The transfer feature's hybrid key pairs and operations: X25519 with
// ML-KEM-768 for encryption, Ed25519 with ML-DSA-65 for signatures. Private
// keys exist only as their seeds; expanded keys are rebuilt per call.
// Failures are finished texts in the UI language (bare-message errors).

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"
#include "veltatransfer/pqc/classical.h"
#include "veltatransfer/pqc/lattice.h"
#include "veltatransfer/pqc/random_source.h"
#include "veltatransfer/pqc/secret_array.h"

namespace velta::transfer {

struct KemPublicKeys {
    Key32 x25519{};
    std::vector<std::uint8_t> mlkem768;  // 1184 bytes

    bool operator==(const KemPublicKeys&) const = default;
};

struct KemKeyPair {
    SecretArray<kMlkemSeedSize> mlkem_seed;
    SecretArray<32> x25519_secret;
    KemPublicKeys public_keys;
};

struct SigningPublicKeys {
    Key32 ed25519{};
    std::vector<std::uint8_t> mldsa65;  // 1952 bytes

    bool operator==(const SigningPublicKeys&) const = default;
};

struct SigningKeyPair {
    SecretArray<32> ed25519_seed;
    SecretArray<kMldsaSeedSize> mldsa_seed;
    SigningPublicKeys public_keys;
};

struct HybridEncapsulation {
    std::vector<std::uint8_t> kem_ciphertext;  // 1088 bytes
    Key32 ephemeral_public{};
    SecretArray<32> hybrid_key;
};

struct DualSignature {
    Signature64 ed25519{};
    std::vector<std::uint8_t> mldsa65;  // 3309 bytes
};

KemKeyPair pqc_generate_kem_keys(RandomSource& random = system_random());
KemPublicKeys pqc_kem_keys_from_seed(std::span<const std::uint8_t, kMlkemSeedSize> mlkem_seed,
                                     std::span<const std::uint8_t, 32> x25519_secret);
SigningKeyPair pqc_generate_signing_keys(RandomSource& random = system_random());
SigningPublicKeys pqc_signing_keys_from_seeds(std::span<const std::uint8_t, 32> ed25519_seed,
                                              std::span<const std::uint8_t, kMldsaSeedSize> mldsa_seed);

// Draws the ML-KEM randomness first, then the one-time X25519 secret. A
// recipient X25519 key of small order is refused.
Result<HybridEncapsulation> pqc_hybrid_encapsulate(std::span<const std::uint8_t, 32> recipient_x25519,
                                                   std::span<const std::uint8_t> recipient_mlkem,
                                                   RandomSource& random = system_random());
// A ciphertext of the wrong size, or an ephemeral key of small order, fails.
Result<SecretArray<32>> pqc_hybrid_decapsulate(std::span<const std::uint8_t, kMlkemSeedSize> mlkem_seed,
                                               std::span<const std::uint8_t, 32> x25519_secret,
                                               std::span<const std::uint8_t, 32> ephemeral_public,
                                               std::span<const std::uint8_t> kem_ciphertext);

DualSignature pqc_dual_sign(std::span<const std::uint8_t, 32> ed25519_seed,
                            std::span<const std::uint8_t, kMldsaSeedSize> mldsa_seed,
                            std::span<const std::uint8_t> message);
// Ed25519 first, then the ML-DSA sizes, its encoding and its signature; the
// first failing check's text.
Result<> pqc_dual_verify(std::span<const std::uint8_t, 32> ed25519_public, std::span<const std::uint8_t> mldsa65_public,
                         std::span<const std::uint8_t> message, std::span<const std::uint8_t, 64> ed25519_signature,
                         std::span<const std::uint8_t> mldsa65_signature);

}  // namespace velta::transfer
