#pragma once
// The password key envelope: bytes sealed with AES-256-GCM under a key that
// scrypt stretches from a password, salted with a stored random salt
// followed by a context text that is not stored (the directory account id),
// so the same password opens it only for the same account. The envelope is
// a small compact JSON text. Both operations take long and much memory: run
// them through the envelope jobs, never on the runtime's workers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/secret_bytes.h"
#include "veltatransfer/pqc/random_source.h"
#include "veltatransfer/pqc/secret_array.h"

namespace velta::transfer {

// The cost every new envelope is sealed with (about 64 MiB).
inline constexpr std::uint8_t kEnvelopeLogN = 16;
inline constexpr std::uint32_t kEnvelopeR = 8;
inline constexpr std::uint32_t kEnvelopeP = 1;
// The most an envelope from elsewhere may ask for (512 MiB, four passes).
inline constexpr std::uint8_t kEnvelopeMaxLogN = 18;
inline constexpr std::uint32_t kEnvelopeMaxR = 16;
inline constexpr std::uint32_t kEnvelopeMaxP = 4;

// scrypt over the password and salt followed by context, 32 bytes. Invalid
// parameters fail with "scrypt parameters: invalid scrypt parameters"
// before any work is done.
Result<SecretArray<32>> key_envelope_derive_key(std::span<const std::uint8_t> password,
                                                std::span<const std::uint8_t> salt,
                                                std::span<const std::uint8_t> context, std::uint8_t log_n,
                                                std::uint32_t r, std::uint32_t p);

Result<std::string> key_envelope_seal(std::span<const std::uint8_t> plaintext, std::string_view password,
                                      std::string_view context, RandomSource& random = system_random());

// The plaintext in a wiped buffer; none when the envelope does not open
// with this password and context (or was altered): the caller words that.
Result<std::optional<SecretBytes>> key_envelope_open(std::string_view envelope, std::string_view password,
                                                     std::string_view context);

}  // namespace velta::transfer
