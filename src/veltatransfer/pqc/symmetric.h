#pragma once
// The symmetric primitives the transfer feature shares: SHA-256,
// AES-256-GCM without associated data (tag after the ciphertext) and
// HKDF-SHA-256 in its two halves.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "core/result.h"
#include "core/secret_bytes.h"

namespace velta::transfer {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadNonceSize = 12;
inline constexpr std::size_t kAeadTagSize = 16;
inline constexpr std::size_t kHkdfMaxOutput = 255 * 32;

std::array<std::uint8_t, 32> sha256_digest(ByteView bytes);

// Ciphertext followed by the 16-byte tag; a plaintext over the GCM limit
// fails with the localized encryption text.
Result<Bytes> aead_encrypt(std::span<const std::uint8_t, kAeadKeySize> key,
                           std::span<const std::uint8_t, kAeadNonceSize> nonce, ByteView plaintext);
// The plaintext in a wiped buffer (it is often key material); every failure
// (short input, wrong tag, key or nonce) gives one localized text.
Result<SecretBytes> aead_decrypt(std::span<const std::uint8_t, kAeadKeySize> key,
                                 std::span<const std::uint8_t, kAeadNonceSize> nonce, ByteView sealed);

// No salt is the RFC's 32 zero bytes.
SecretBytes hkdf_sha256_extract(std::optional<ByteView> salt, ByteView ikm);
// The info parts are used as their concatenation. None above 8160 bytes.
std::optional<SecretBytes> hkdf_sha256_expand(ByteView prk, std::initializer_list<ByteView> info, std::size_t length);

}  // namespace velta::transfer
