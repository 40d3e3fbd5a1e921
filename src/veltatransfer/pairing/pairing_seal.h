#pragma once
// Bytes sealed to a peer's one-time keys (hybrid encapsulation, then
// AES-256-GCM under a fresh nonce) and opened with the own one-time pair.
// The envelope's fingerprint is left empty here and never read.

#include <cstdint>
#include <span>

#include "core/result.h"
#include "core/secret_bytes.h"
#include "records/directory.h"
#include "veltatransfer/pqc/hybrid.h"

namespace velta::transfer {

// Draws the encapsulation's randomness, then the nonce.
Result<Envelope> pairing_seal(std::span<const std::uint8_t> plaintext, const EphPub& peer,
                              RandomSource& random = system_random());
// The plaintext in a wiped buffer: it is often key material.
Result<SecretBytes> pairing_open(const Envelope& envelope, const KemKeyPair& own);

}  // namespace velta::transfer
