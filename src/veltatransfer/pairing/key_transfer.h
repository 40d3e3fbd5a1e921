#pragma once
// One transfer identity moved to another device of the user: its seeds in
// the compact binary record (seven length-prefixed fields), sealed to the
// receiving device's one-time keys, with the identity's fingerprint both
// inside the record and on the envelope. Opening checks both.

#include <cstdint>
#include <span>
#include <string>

#include "core/result.h"
#include "core/secret_bytes.h"
#include "records/directory.h"
#include "veltatransfer/identity/identity.h"
#include "veltatransfer/pqc/hybrid.h"

namespace velta::transfer {

// The identity's texts, its fingerprint and its four seeds, each after its
// length in unsigned LEB128, in a wiped buffer.
SecretBytes encode_transfer_seeds(const VltrIdentity& id, std::string_view fingerprint);

Result<Envelope> seal_key_transfer(const VltrIdentity& id, const EphPub& peer, RandomSource& random = system_random());
Result<VltrIdentity> open_key_transfer(const Envelope& envelope, const KemKeyPair& own);

}  // namespace velta::transfer
