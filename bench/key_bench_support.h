#pragma once
// What the key benchmarks share: a store of their own to save identities in,
// and the X25519 agreement as OpenSSL does it, the yardstick beside the
// library's own.

#include <memory>

#include <openssl/evp.h>

#include "bench_support.h"
#include "storage/db.h"

namespace velta::bench {

// An encrypted store in a fresh folder; closed, then removed, with the object.
struct KeyBenchStore {
    TempDir dir;
    std::shared_ptr<storage::Db> db;
    KeyBenchStore();
};

// The 32-byte shared secret of `own` and `peer`, kept from being optimised
// away; the keys stay the caller's.
void derive_x25519_shared(EVP_PKEY* own, EVP_PKEY* peer);

}  // namespace velta::bench
