#pragma once
// ML-KEM-768 and ML-DSA-65 through Botan, keys always rebuilt from their
// seeds, and the two encoding checks of FIPS 203 and FIPS 204 that decide
// their own error texts before Botan sees the bytes.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "veltatransfer/pqc/random_source.h"
#include "veltatransfer/pqc/secret_array.h"

namespace velta::transfer {

inline constexpr std::size_t kMlkemSeedSize = 64;
inline constexpr std::size_t kMlkemPublicSize = 1184;
inline constexpr std::size_t kMlkemCiphertextSize = 1088;
inline constexpr std::size_t kMldsaSeedSize = 32;
inline constexpr std::size_t kMldsaPublicSize = 1952;
inline constexpr std::size_t kMldsaSignatureSize = 3309;

// ML-KEM.KeyGen_internal(d, z) with d‖z = seed: the encapsulation key.
std::vector<std::uint8_t> mlkem768_public_key(std::span<const std::uint8_t, kMlkemSeedSize> seed);
// FIPS 203 section 7.2: every 12-bit coefficient before ρ is below q = 3329.
// Takes a 1184-byte key.
bool mlkem768_key_is_canonical(std::span<const std::uint8_t> key);

struct MlkemEncapsulated {
    std::vector<std::uint8_t> ciphertext;  // 1088 bytes
    SecretArray<32> shared;
};
// The key must be 1184 canonical bytes; draws the 32 bytes of randomness.
MlkemEncapsulated mlkem768_encapsulate(std::span<const std::uint8_t> key, RandomSource& random);
// Takes a 1088-byte ciphertext; an altered one gives the implicit-rejection secret.
SecretArray<32> mlkem768_decapsulate(std::span<const std::uint8_t, kMlkemSeedSize> seed,
                                     std::span<const std::uint8_t> ciphertext);

// ML-DSA.KeyGen_internal(ξ) for ML-DSA-65: the public key.
std::vector<std::uint8_t> mldsa65_public_key(std::span<const std::uint8_t, kMldsaSeedSize> seed);
// Deterministic (rnd all zero), pure, empty context: 3309 bytes.
std::vector<std::uint8_t> mldsa65_sign(std::span<const std::uint8_t, kMldsaSeedSize> seed,
                                       std::span<const std::uint8_t> message);
// FIPS 204 sigDecode of a 3309-byte signature: a well-formed hint
// (HintBitUnpack) and every z coefficient strictly inside ±(γ1 − β).
bool mldsa65_signature_is_readable(std::span<const std::uint8_t> signature);
// Takes a 1952-byte key and a 3309-byte signature.
bool mldsa65_verify(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature);

}  // namespace velta::transfer
