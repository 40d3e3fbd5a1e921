// Published transfer keys and key transfers beside the libraries they wrap,
// in the same run: the check of the 10 bundles of one lookup against
// Botan's ML-DSA-65 and OpenSSL's Ed25519 verification of the same keys and
// messages plus the fingerprint's SHA-256; the receiving device's one-time
// keys with their code against Botan's ML-KEM-768 key generation plus
// OpenSSL's X25519; the sealing of one identity against Botan's ML-KEM-768
// encapsulation plus OpenSSL's X25519; and the account key's state over 10
// stored identities (one fresh bundle signature each).
#include <benchmark/benchmark.h>
#include <botan/ml_kem.h>
#include <botan/ml_dsa.h>
#include <botan/pubkey.h>
#include <botan/system_rng.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

#include "core/base64.h"
#include "key_bench_support.h"
#include "storage/db/vltr_identities.h"
#include "veltatransfer/bundle/public_bundle.h"
#include "veltatransfer/directory/key_calls.h"
#include "veltatransfer/identity/account_key.h"
#include "veltatransfer/identity/fingerprint.h"
#include "veltatransfer/identity/identity_helpers.h"
#include "veltatransfer/identity/identity_store.h"
#include "veltatransfer/pairing/key_transfer.h"
#include "veltatransfer/pairing/pairing_code.h"
#include "veltatransfer/pairing/pairing_secrets.h"

namespace {

using namespace velta;
using namespace velta::transfer;
using B = std::vector<std::uint8_t>;

// Times each library call against a benchmark that makes the matching Botan and OpenSSL calls
// directly; only the account key's benchmark has no such partner. lookup() and peer() build their
// fixtures on first use and keep them for the whole run, and the benchmarks call them before the
// timed loop, so key generation there is never measured. The library side reads the bundles in
// their published form, while the direct side reads raw copies of the same keys, messages and
// signatures. The account benchmark shares none of this and fills a store of its own.
constexpr std::string_view kAddress = "bob@bench.example";

// Ten identities of one address, their bundles and what checking them reads.
struct Lookup {
    // Index i names the same identity in ids, found.bundles and raw; the constructor appends to
    // all three in one pass.
    std::vector<VltrIdentity> ids;
    LookupResult found;
    struct Raw {
        // Already decoded and split here, so the direct benchmark spends no time on base64 or on
        // assembling messages.
        B fingerprint_input;
        B message;
        B ed25519, mldsa65, ed_sig, mldsa_sig;
    };
    std::vector<Raw> raw;

    Lookup() {
        SystemClock clock;
        found.email = std::string(kAddress);
        for (int i = 0; i < 10; ++i) {
            ids.push_back(VltrIdentity::generate(kAddress, clock));
            const VltrIdentity& id = ids.back();
            found.bundles.push_back(vltr_public_bundle(id));
            const PublicKeyBytes keys = public_key_bytes(id);
            Raw r;
            // The hash input is the label, the address and the four keys, run together without
            // separators or lengths. Only the cost of hashing matters to the benchmark, which
            // compares the digest with nothing.
            const std::string_view label = "vltr-v2-fingerprint";
            r.fingerprint_input.assign(label.begin(), label.end());
            r.fingerprint_input.insert(r.fingerprint_input.end(), kAddress.begin(), kAddress.end());
            for (auto k : {keys.x25519, keys.mlkem768, keys.ed25519, keys.mldsa65})
                r.fingerprint_input.insert(r.fingerprint_input.end(), k.begin(), k.end());
            r.message = vltr_selfsig_message(id.email, keys);
            r.ed25519.assign(keys.ed25519.begin(), keys.ed25519.end());
            r.mldsa65.assign(keys.mldsa65.begin(), keys.mldsa65.end());
            // The bundle carries both signatures as one base64 text: the first 64 bytes are
            // Ed25519's, whatever follows is ML-DSA-65's. With a 3309-byte ML-DSA-65 signature the
            // decoded text has 3373 bytes, split at 64.
            const B sig = *base64_decode(found.bundles.back().self_sig);
            r.ed_sig.assign(sig.begin(), sig.begin() + 64);
            r.mldsa_sig.assign(sig.begin() + 64, sig.end());
            raw.push_back(std::move(r));
        }
    }
};
// A function-local static, because the benchmark library may call a benchmark function several
// times while it settles the iteration count; the ten identities are still generated once.
const Lookup& lookup() {
    static const Lookup l;
    return l;
}

// One iteration checks all ten bundles, so the reported time is for the whole lookup and not for
// one key.
void BM_lookup_check_10_bundles(benchmark::State& state) {
    const auto& l = lookup();
    for (auto _ : state)
        if (!veltatransfer::check_lookup_bundles(l.found, kAddress).ok()) state.SkipWithError("check failed");
}
BENCHMARK(BM_lookup_check_10_bundles)->Unit(benchmark::kMillisecond);

void BM_direct_check_10_bundles(benchmark::State& state) {
    const auto& l = lookup();
    for (auto _ : state) {
        // Once a check fails, the && skips the remaining verifications, which would shorten the
        // pass; the error reported after the inner loop keeps such a timing from counting as a
        // result.
        bool good = true;
        for (const auto& r : l.raw) {
            std::uint8_t digest[32];
            SHA256(r.fingerprint_input.data(), r.fingerprint_input.size(), digest);
            // Nothing reads the digest, so without this the compiler could drop the hashing.
            benchmark::DoNotOptimize(digest);
            // Built from raw bytes in every pass, so decoding the public key is part of the
            // measured time, as it is for the Ed25519 key below.
            Botan::ML_DSA_PublicKey pk(r.mldsa65, Botan::ML_DSA_Mode::ML_DSA_6x5);
            Botan::PK_Verifier verifier(pk, "");
            good = good && verifier.verify_message(r.message, r.mldsa_sig);
            EVP_PKEY* ed = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, r.ed25519.data(), 32);
            EVP_MD_CTX* md = EVP_MD_CTX_new();
            // Ed25519 hashes the message internally, so OpenSSL takes a null digest here and the
            // message must go through the one-shot EVP_DigestVerify. That call can also return a
            // negative value on error, hence the comparison with 1.
            EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, ed);
            good = good && EVP_DigestVerify(md, r.ed_sig.data(), 64, r.message.data(), r.message.size()) == 1;
            EVP_MD_CTX_free(md);
            EVP_PKEY_free(ed);
        }
        if (!good) state.SkipWithError("verification failed");
    }
}
BENCHMARK(BM_direct_check_10_bundles)->Unit(benchmark::kMillisecond);

// What start_key_transfer computes before its request and keeps after it.
void BM_start_key_transfer_keys(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh pair in every iteration: key generation is part of what is measured, and the
        // code and texts below are derived from it.
        KemKeyPair keys = pqc_generate_kem_keys();
        benchmark::DoNotOptimize(pairing_code(keys.public_keys.x25519, keys.public_keys.mlkem768));
        EphPub eph{base64_encode(keys.public_keys.x25519), base64_encode(keys.public_keys.mlkem768)};
        benchmark::DoNotOptimize(eph);
        PairingSecrets kept = PairingSecrets::of(keys);
        benchmark::DoNotOptimize(kept);
    }
}
BENCHMARK(BM_start_key_transfer_keys)->Unit(benchmark::kMicrosecond);

// Writes 32 bytes to public_key, so the caller must provide at least that much room. The private
// half is freed before returning.
void direct_x25519_keygen(std::uint8_t* public_key) {
    EVP_PKEY_CTX* gen = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    // Must start as null: EVP_PKEY_keygen then allocates the key, and this function owns it.
    EVP_PKEY* own = nullptr;
    EVP_PKEY_keygen_init(gen);
    EVP_PKEY_keygen(gen, &own);
    // In and out: the buffer's capacity on entry, the number of bytes written on return.
    std::size_t n = 32;
    EVP_PKEY_get_raw_public_key(own, public_key, &n);
    EVP_PKEY_free(own);
    EVP_PKEY_CTX_free(gen);
}

void BM_direct_kem_keygen(benchmark::State& state) {
    // Created outside the loop, so setting up the generator is not timed, though drawing from it
    // is.
    Botan::System_RNG rng;
    for (auto _ : state) {
        Botan::ML_KEM_PrivateKey sk(rng, Botan::ML_KEM_Mode::ML_KEM_768);
        benchmark::DoNotOptimize(sk.public_key_bits());
        std::uint8_t pub[32];
        direct_x25519_keygen(pub);
        benchmark::DoNotOptimize(pub);
    }
}
BENCHMARK(BM_direct_kem_keygen)->Unit(benchmark::kMicrosecond);

// Member order matters: eph's initializer reads keys, and members are initialized in declaration
// order, so keys has to stay first.
struct Peer {
    KemKeyPair keys = pqc_generate_kem_keys();
    EphPub eph{base64_encode(keys.public_keys.x25519), base64_encode(keys.public_keys.mlkem768)};
};
const Peer& peer() {
    static const Peer p;
    return p;
}

void BM_send_key_transfer_seal(benchmark::State& state) {
    const auto& p = peer();
    // Only the first of the ten identities is sealed, yet running this benchmark alone still
    // builds the whole lookup before the loop starts.
    const VltrIdentity& id = lookup().ids.front();
    for (auto _ : state)
        if (!seal_key_transfer(id, p.eph).ok()) state.SkipWithError("seal failed");
}
BENCHMARK(BM_send_key_transfer_seal)->Unit(benchmark::kMicrosecond);

void BM_direct_seal_encapsulation(benchmark::State& state) {
    const auto& p = peer();
    Botan::System_RNG rng;
    for (auto _ : state) {
        // The peer's key is decoded from its bytes in each pass and so counts towards the time.
        Botan::ML_KEM_PublicKey pk(p.keys.public_keys.mlkem768, Botan::ML_KEM_Mode::ML_KEM_768);
        Botan::PK_KEM_Encryptor enc(pk, "Raw");
        benchmark::DoNotOptimize(enc.encrypt(rng, 32));
        // One-time X25519 pair and the shared secret with the peer.
        EVP_PKEY_CTX* gen = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
        EVP_PKEY* own = nullptr;
        EVP_PKEY_keygen_init(gen);
        EVP_PKEY_keygen(gen, &own);
        EVP_PKEY* other = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, p.keys.public_keys.x25519.data(), 32);
        // Needs both keys alive, so it comes before the frees; other holds just the peer's public
        // half.
        bench::derive_x25519_shared(own, other);
        EVP_PKEY_free(other);
        EVP_PKEY_free(own);
        EVP_PKEY_CTX_free(gen);
    }
}
BENCHMARK(BM_direct_seal_encapsulation)->Unit(benchmark::kMicrosecond);

// get_account_key's local half: 10 stored identities rebuilt and resolved
// against an account whose key is the first's.
void BM_get_account_key_10(benchmark::State& state) {
    // Local to the call, so every run of this function starts with a new store and saves the ten
    // identities again, before the timed loop.
    bench::KeyBenchStore store;
    SystemClock clock;
    AccountView account;
    for (int i = 0; i < 10; ++i) {
        VltrIdentity id = VltrIdentity::generate(fmt::format("person{}@bench.example", i), clock);
        // The account's key and that key's address list come from identity 0 alone, while the
        // account's addresses cover all ten. The other nine identities therefore hold keys that
        // differ from the account's.
        if (i == 0) account.key = AccountKeyView{identity_key_text(id), {id.email}, std::nullopt};
        account.addresses.push_back({id.email, true, {}});
        if (!storage::db_save_vltr_identity(*store.db, vltr_identity_key_record(id)).ok()) throw std::runtime_error("save");
    }
    for (auto _ : state) {
        // Loading stays inside the loop, so each iteration pays for reading and rebuilding the
        // identities as well as for resolving them.
        auto ids = load_vltr_identities(*store.db);
        benchmark::DoNotOptimize(resolve_account_key(*ids, account));
    }
}
BENCHMARK(BM_get_account_key_10)->Unit(benchmark::kMillisecond);

}  // namespace
