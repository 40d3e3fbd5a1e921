// The bridge host's cryptography beside OpenSSL in the same run: one pairing
// answer (ML-KEM-768 encapsulation, X25519, SHA-256 and three HKDF), sealing
// and opening 16 KiB frames against OpenSSL's own AES-256-GCM on the same
// buffer with a reused context (`openssl speed -evp aes-256-gcm` is the
// outside anchor), and the price of one re-key, which every 10,000 frames
// adds to a direction: one HKDF.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

#include "bridge/bridge_pairing.h"
#include "bridge/frame_cipher.h"
#include "veltatransfer/pqc/classical.h"
#include "veltatransfer/pqc/lattice.h"

namespace {

using namespace velta;
using namespace velta::bridge;
using B = std::vector<std::uint8_t>;

constexpr std::size_t kFrameText = 16 * 1024;

B web_key_message() {
    std::array<std::uint8_t, 64> kem_seed{};
    kem_seed.fill(3);
    std::array<std::uint8_t, 32> x_secret{};
    x_secret.fill(5);
    auto x = transfer::x25519_public_key(x_secret);
    B m(x.begin(), x.end());
    auto k = transfer::mlkem768_public_key(kem_seed);
    m.insert(m.end(), k.begin(), k.end());
    return m;
}

void BM_BridgePair(benchmark::State& state) {
    const B message = web_key_message();
    for (auto _ : state) {
        auto r = bridge_pair(message);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_BridgePair)->Unit(benchmark::kMicrosecond);

BridgeCipher bench_cipher(std::uint8_t send_tag, std::uint8_t receive_tag) {
    std::array<std::uint8_t, 32> a{}, b{};
    a.fill(0x41);
    b.fill(0x42);
    return send_tag == 'W' ? BridgeCipher(a, 'W', b, 'H') : BridgeCipher(b, 'H', a, 'W');
}

void BM_BridgeSeal16K(benchmark::State& state) {
    BridgeCipher host = bench_cipher('H', 'W');
    const B text(kFrameText, 'x');
    for (auto _ : state) {
        auto frame = host.seal_bytes(text);
        benchmark::DoNotOptimize(frame);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameText));
}
BENCHMARK(BM_BridgeSeal16K);

// Sealed by the web side, opened by the host: each frame counted once per side.
void BM_BridgeSealAndOpen16K(benchmark::State& state) {
    BridgeCipher web = bench_cipher('W', 'H');
    BridgeCipher host = bench_cipher('H', 'W');
    const B text(kFrameText, 'x');
    for (auto _ : state) {
        auto frame = web.seal_bytes(text);
        auto opened = host.open_bytes(frame);
        if (!std::holds_alternative<B>(opened)) throw std::runtime_error("open");
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameText * 2));
}
BENCHMARK(BM_BridgeSealAndOpen16K);

void BM_OpensslAes256Gcm16K(benchmark::State& state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 12> iv{};
    std::array<std::uint8_t, 16> tag{};
    const B text(kFrameText, 'x');
    B out(kFrameText);
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
    for (auto _ : state) {
        int n = 0;
        iv[11]++;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv.data());
        EVP_EncryptUpdate(ctx, nullptr, &n, iv.data(), 9);
        EVP_EncryptUpdate(ctx, out.data(), &n, text.data(), static_cast<int>(text.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
        benchmark::DoNotOptimize(out);
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameText));
}
BENCHMARK(BM_OpensslAes256Gcm16K);

// What frame 10,000 of a direction adds to its seal.
void BM_BridgeRekeyHkdf(benchmark::State& state) {
    std::array<std::uint8_t, 32> key{};
    key.fill(7);
    std::array<std::uint8_t, 32> next{};
    for (auto _ : state) {
        bridge_hkdf(key, std::nullopt, "rekey", next);
        benchmark::DoNotOptimize(next);
    }
}
BENCHMARK(BM_BridgeRekeyHkdf);

// Small frames at a re-key boundary: the 10,000th frame costs one HKDF more.
void BM_BridgeSealAcrossRekeys(benchmark::State& state) {
    BridgeCipher host = bench_cipher('H', 'W');
    const B text(256, 'x');
    for (auto _ : state) {
        auto frame = host.seal_bytes(text);
        benchmark::DoNotOptimize(frame);
    }
    state.counters["rekeys"] = static_cast<double>(host.sending().rekeys());
    state.counters["frames"] = static_cast<double>(host.sending().counter());
}
BENCHMARK(BM_BridgeSealAcrossRekeys)->Iterations(100'000);

}  // namespace
