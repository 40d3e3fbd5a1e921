// The transfer core beside the libraries it wraps, in the same run: the dual
// signature (ML-DSA key generation from the seed plus both signatures) and
// its check against Botan's ML-DSA-65 and OpenSSL's Ed25519 called directly,
// the hybrid encapsulation and decapsulation against Botan's ML-KEM-768 plus
// OpenSSL's X25519; then the identity list of 10 identities (one fresh
// bundle signature each) and pairing_seal plus pairing_open of 64 KiB.
// `openssl speed ed25519 ecdhx25519` is the outside anchor of the classical
// halves.
#include <benchmark/benchmark.h>
#include <botan/ml_dsa.h>
#include <botan/ml_kem.h>
#include <botan/pubkey.h>
#include <botan/system_rng.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

#include "core/base64.h"
#include "key_bench_support.h"
#include "storage/db/vltr_identities.h"
#include "veltatransfer/identity/identity_helpers.h"
#include "veltatransfer/identity/identity_store.h"
#include "veltatransfer/pairing/pairing_seal.h"
#include "veltatransfer/pqc/hybrid.h"

namespace {

using namespace velta;
using namespace velta::transfer;
using B = std::vector<std::uint8_t>;

// A self-signature message's size: label, address and the four keys.
const B kMessage(3232, 0x5c);

// Members are initialised in declaration order, and sig signs with the seeds of signing, so
// signing has to stay declared above sig.
struct PqcKeys {
    SigningKeyPair signing = pqc_generate_signing_keys();
    KemKeyPair kem = pqc_generate_kem_keys();
    DualSignature sig = pqc_dual_sign(signing.ed25519_seed.span(), signing.mldsa_seed.span(), kMessage);
};
const PqcKeys& keys() {
    // Built on the first call and kept for the whole process. The benchmarks fetch it before their
    // loop starts, so making the keys and the sample signature stays out of the timings.
    static const PqcKeys k;
    return k;
}

// Wraps 32 raw bytes as an OpenSSL key. The fixed length fits Ed25519 and X25519, whose private
// and public raw keys are both 32 bytes; another type would need its own length. The caller owns
// the result and releases it with EVP_PKEY_free. A null key becomes an exception here, so the
// callers use the result unchecked.
EVP_PKEY* raw_key(int type, const std::uint8_t* bytes, bool secret) {
    EVP_PKEY* k = secret ? EVP_PKEY_new_raw_private_key(type, nullptr, bytes, 32)
                         : EVP_PKEY_new_raw_public_key(type, nullptr, bytes, 32);
    if (!k) throw std::runtime_error("raw key");
    return k;
}

void BM_pqc_dual_sign(benchmark::State& state) {
    const auto& k = keys();
    for (auto _ : state)
        benchmark::DoNotOptimize(pqc_dual_sign(k.signing.ed25519_seed.span(), k.signing.mldsa_seed.span(), kMessage));
}
BENCHMARK(BM_pqc_dual_sign)->Unit(benchmark::kMicrosecond);

void BM_direct_dual_sign(benchmark::State& state) {
    const auto& k = keys();
    Botan::System_RNG rng;
    for (auto _ : state) {
        // The private key is expanded from its seed inside the loop because pqc_dual_sign is also
        // handed only seeds. Moving this line out would take the key expansion off one side of the
        // comparison.
        Botan::ML_DSA_PrivateKey sk(k.signing.mldsa_seed.span(), Botan::ML_DSA_Mode::ML_DSA_6x5);
        // Deterministic signing adds no fresh randomness to the signature; the generator is still
        // passed because Botan's interface asks for one.
        Botan::PK_Signer signer(sk, rng, "Deterministic");
        benchmark::DoNotOptimize(signer.sign_message(kMessage, rng));
        EVP_PKEY* ed = raw_key(EVP_PKEY_ED25519, k.signing.ed25519_seed.data(), true);
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        std::uint8_t sig[64];
        // n goes in as the room in sig and comes back as the length written. An Ed25519 signature
        // is exactly 64 bytes.
        std::size_t n = sizeof sig;
        // No digest is named because Ed25519 hashes the message itself. OpenSSL therefore takes
        // the whole message in one EVP_DigestSign call and offers no update and final steps for
        // this key type.
        EVP_DigestSignInit(md, nullptr, nullptr, nullptr, ed);
        EVP_DigestSign(md, sig, &n, kMessage.data(), kMessage.size());
        benchmark::DoNotOptimize(sig);
        EVP_MD_CTX_free(md);
        EVP_PKEY_free(ed);
    }
}
BENCHMARK(BM_direct_dual_sign)->Unit(benchmark::kMicrosecond);

void BM_pqc_dual_verify(benchmark::State& state) {
    const auto& k = keys();
    for (auto _ : state)
        if (!pqc_dual_verify(k.signing.public_keys.ed25519, k.signing.public_keys.mldsa65, kMessage, k.sig.ed25519,
                             k.sig.mldsa65)
                 .ok())
            state.SkipWithError("verification failed");
}
BENCHMARK(BM_pqc_dual_verify)->Unit(benchmark::kMicrosecond);

void BM_direct_dual_verify(benchmark::State& state) {
    const auto& k = keys();
    for (auto _ : state) {
        // The public key is decoded from its bytes in each iteration, since pqc_dual_verify also
        // receives plain bytes and not a prepared key object.
        Botan::ML_DSA_PublicKey pk(k.signing.public_keys.mldsa65, Botan::ML_DSA_Mode::ML_DSA_6x5);
        Botan::PK_Verifier verifier(pk, "");
        bool good = verifier.verify_message(kMessage, k.sig.mldsa65);
        EVP_PKEY* ed = raw_key(EVP_PKEY_ED25519, k.signing.public_keys.ed25519.data(), false);
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, ed);
        // Compared with 1 because OpenSSL returns 0 for a wrong signature and can return a
        // negative value for other errors, which a plain truth test would take as success. If the
        // ML-DSA check has already failed, the && skips this call, so a full timing needs both
        // signatures to be good.
        good = good && EVP_DigestVerify(md, k.sig.ed25519.data(), 64, kMessage.data(), kMessage.size()) == 1;
        EVP_MD_CTX_free(md);
        EVP_PKEY_free(ed);
        if (!good) state.SkipWithError("verification failed");
    }
}
BENCHMARK(BM_direct_dual_verify)->Unit(benchmark::kMicrosecond);

void BM_pqc_hybrid_encapsulate(benchmark::State& state) {
    const auto& k = keys();
    for (auto _ : state)
        benchmark::DoNotOptimize(pqc_hybrid_encapsulate(k.kem.public_keys.x25519, k.kem.public_keys.mlkem768));
}
BENCHMARK(BM_pqc_hybrid_encapsulate)->Unit(benchmark::kMicrosecond);

// One-time X25519 pair and the shared secret with `peer`.
void direct_x25519(const std::uint8_t* peer_public, std::uint8_t* shared) {
    // shared must have room for 32 bytes. The own key pair is made anew in each call, as an
    // encapsulation needs a one-time key, so the time covers a key generation as well as the
    // derivation.
    EVP_PKEY_CTX* gen = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    // Starts as null so that EVP_PKEY_keygen allocates the key; it is then ours to free.
    EVP_PKEY* own = nullptr;
    EVP_PKEY_keygen_init(gen);
    EVP_PKEY_keygen(gen, &own);
    EVP_PKEY* peer = raw_key(EVP_PKEY_X25519, peer_public, false);
    EVP_PKEY_CTX* dx = EVP_PKEY_CTX_new(own, nullptr);
    std::size_t n = 32;
    // The order is fixed: the context is first put into derive mode, then given the peer key, and
    // only then can it derive. n tells OpenSSL how much room shared has.
    EVP_PKEY_derive_init(dx);
    EVP_PKEY_derive_set_peer(dx, peer);
    EVP_PKEY_derive(dx, shared, &n);
    EVP_PKEY_CTX_free(dx);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(own);
    EVP_PKEY_CTX_free(gen);
}

void BM_direct_hybrid_encapsulate(benchmark::State& state) {
    const auto& k = keys();
    Botan::System_RNG rng;
    for (auto _ : state) {
        Botan::ML_KEM_PublicKey pk(k.kem.public_keys.mlkem768, Botan::ML_KEM_Mode::ML_KEM_768);
        // "Raw" applies no key derivation to the ML-KEM secret, so the 32 bytes requested below
        // are the KEM's own output and no extra hashing is timed.
        Botan::PK_KEM_Encryptor enc(pk, "Raw");
        benchmark::DoNotOptimize(enc.encrypt(rng, 32));
        std::uint8_t shared[32];
        direct_x25519(k.kem.public_keys.x25519.data(), shared);
        benchmark::DoNotOptimize(shared);
    }
}
BENCHMARK(BM_direct_hybrid_encapsulate)->Unit(benchmark::kMicrosecond);

void BM_pqc_hybrid_decapsulate(benchmark::State& state) {
    const auto& k = keys();
    // One encapsulation before the loop supplies the input; each iteration opens the same
    // ciphertext, so only the receiving side is timed.
    auto enc = pqc_hybrid_encapsulate(k.kem.public_keys.x25519, k.kem.public_keys.mlkem768);
    for (auto _ : state)
        benchmark::DoNotOptimize(pqc_hybrid_decapsulate(k.kem.mlkem_seed.span(), k.kem.x25519_secret.span(),
                                                        enc->ephemeral_public, enc->kem_ciphertext));
}
BENCHMARK(BM_pqc_hybrid_decapsulate)->Unit(benchmark::kMicrosecond);

void BM_direct_hybrid_decapsulate(benchmark::State& state) {
    const auto& k = keys();
    auto enc = pqc_hybrid_encapsulate(k.kem.public_keys.x25519, k.kem.public_keys.mlkem768);
    Botan::System_RNG rng;
    for (auto _ : state) {
        // Rebuilt from the seed in each iteration, because the seed is what pqc_hybrid_decapsulate
        // is given as well.
        Botan::ML_KEM_PrivateKey sk(k.kem.mlkem_seed.span(), Botan::ML_KEM_Mode::ML_KEM_768);
        Botan::PK_KEM_Decryptor dec(sk, rng, "Raw");
        benchmark::DoNotOptimize(dec.decrypt(enc->kem_ciphertext, 32));
        EVP_PKEY* own = raw_key(EVP_PKEY_X25519, k.kem.x25519_secret.data(), true);
        // The sender's one-time public key takes the peer role here. Combined with the receiver's
        // long-term secret it gives the secret that the sender derived the other way round.
        EVP_PKEY* peer = raw_key(EVP_PKEY_X25519, enc->ephemeral_public.data(), false);
        bench::derive_x25519_shared(own, peer);
        EVP_PKEY_free(peer);
        EVP_PKEY_free(own);
    }
}
BENCHMARK(BM_direct_hybrid_decapsulate)->Unit(benchmark::kMicrosecond);

// The list command's body: rebuild every stored identity, one view (and one
// bundle signature) each.
void BM_list_vltr_identities_10(benchmark::State& state) {
    bench::KeyBenchStore store;
    SystemClock clock;
    // Ten different addresses, person0 to person9, are saved before timing starts. A failed save
    // throws, since a shorter list would give a time that cannot be compared.
    for (int i = 0; i < 10; ++i) {
        VltrIdentity id = VltrIdentity::generate(fmt::format("person{}@bench.example", i), clock);
        if (!storage::db_save_vltr_identity(*store.db, vltr_identity_key_record(id)).ok()) throw std::runtime_error("save");
    }
    for (auto _ : state) {
        // Loading is inside the loop on purpose: the time includes reading and rebuilding the
        // identities, not just making their views.
        auto ids = load_vltr_identities(*store.db);
        std::vector<VltrIdentityView> views;
        for (const auto& id : *ids) views.push_back(vltr_identity_view(id));
        benchmark::DoNotOptimize(views);
    }
}
BENCHMARK(BM_list_vltr_identities_10)->Unit(benchmark::kMillisecond);

void BM_pairing_seal_open_64KiB(benchmark::State& state) {
    const auto& k = keys();
    // The peer's public keys are put into base64 once, outside the loop, so this encoding is not
    // counted as part of sealing.
    const EphPub peer{base64_encode(k.kem.public_keys.x25519), base64_encode(k.kem.public_keys.mlkem768)};
    const B plain(64 * 1024, 0x3e);
    for (auto _ : state) {
        auto sealed = pairing_seal(plain, peer);
        auto opened = pairing_open(*sealed, k.kem);
        // Checks the status first, since a failed result has no size to read, and then that all
        // 65,536 bytes came back.
        if (!opened.ok() || opened->size() != plain.size()) state.SkipWithError("round trip failed");
    }
}
BENCHMARK(BM_pairing_seal_open_64KiB)->Unit(benchmark::kMillisecond);

}  // namespace
