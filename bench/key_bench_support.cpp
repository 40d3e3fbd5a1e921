/*
 * Opens the benchmarks' encrypted database under a fixed key, throwing if that fails, and runs one
 * X25519 derivation through OpenSSL.
 */
#include "key_bench_support.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "storage/open.h"

namespace velta::bench {

KeyBenchStore::KeyBenchStore() {
    storage::DbOpenOptions o;
    o.key = std::string(64, 'e');
    o.vec_extension = CORVANE_VEC0_SO;
    auto opened = storage::db_open(dir.path / "bench.sqlite", o);
    if (!opened.ok()) throw std::runtime_error(opened.error().text());
    db = std::move(opened).value();
}

// The peer has to be set between init and derive; n passes the buffer's capacity in.
void derive_x25519_shared(EVP_PKEY* own, EVP_PKEY* peer) {
    EVP_PKEY_CTX* dx = EVP_PKEY_CTX_new(own, nullptr);
    std::uint8_t shared[32];
    std::size_t n = 32;
    EVP_PKEY_derive_init(dx);
    EVP_PKEY_derive_set_peer(dx, peer);
    EVP_PKEY_derive(dx, shared, &n);
    benchmark::DoNotOptimize(shared);
    EVP_PKEY_CTX_free(dx);
}

}  // namespace velta::bench
