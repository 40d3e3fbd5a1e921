/*
 * Runs ML-KEM-768 and ML-DSA-65 through Botan, rebuilding private keys from their seeds on each
 * call. Two small adapters decide where randomness comes from: encapsulation draws from the
 * caller's source, while signing and decapsulation get a generator that throws when asked for
 * bytes. Two further checks read the encodings directly, so callers can tell a malformed key or
 * signature from one that merely fails.
 */
#include "veltatransfer/pqc/lattice.h"

#include <botan/ml_dsa.h>
#include <botan/ml_kem.h>
#include <botan/pubkey.h>
#include <botan/rng.h>

#include <stdexcept>

namespace velta::transfer {

namespace {

// Hands a RandomSource to Botan (the encapsulation randomness).
class SourceRng final : public Botan::RandomNumberGenerator {
public:
    // Keeps a reference, so the source must outlive this object; here both live within one
    // encapsulation call.
    explicit SourceRng(RandomSource& source) : source_(source) {}
    std::string name() const override { return "transfer"; }
    bool accepts_input() const override { return false; }
    bool is_seeded() const override { return true; }
    void clear() override {}

private:
    // The second argument is extra input that Botan may offer; it is ignored, in line with
    // accepts_input.
    void fill_bytes_with_input(std::span<std::uint8_t> out, std::span<const std::uint8_t>) override {
        if (!out.empty()) source_.fill(out);
    }
    RandomSource& source_;
};

// For the operations that must not draw anything (deterministic signing,
// decapsulation): a draw would be a fault.
class NoRng final : public Botan::RandomNumberGenerator {
public:
    std::string name() const override { return "none"; }
    bool accepts_input() const override { return false; }
    // Claims to be seeded so that Botan does not refuse it up front; only a real request for bytes
    // throws.
    bool is_seeded() const override { return true; }
    void clear() override {}

private:
    void fill_bytes_with_input(std::span<std::uint8_t> out, std::span<const std::uint8_t>) override {
        if (!out.empty()) throw std::logic_error("unexpected draw of randomness");
    }
};

constexpr int kQ = 3329;
constexpr std::size_t kMldsaCtildeSize = 48;
constexpr std::size_t kMldsaL = 5;
constexpr std::size_t kMldsaK = 6;
constexpr std::size_t kMldsaOmega = 55;
constexpr std::int32_t kMldsaGamma1 = 1 << 19;
// 524288 - 196 = 524092; a valid coefficient stays strictly between minus and plus this value.
constexpr std::int32_t kMldsaZBound = kMldsaGamma1 - 196;  // γ1 − β, β = τ·η = 49·4
// 640 bytes for each polynomial.
constexpr std::size_t kMldsaZPolySize = 256 * 20 / 8;

}  // namespace

std::vector<std::uint8_t> mlkem768_public_key(std::span<const std::uint8_t, kMlkemSeedSize> seed) {
    Botan::ML_KEM_PrivateKey sk(seed, Botan::ML_KEM_Mode::ML_KEM_768);
    return sk.public_key_bits();
}

// Needs at least 1152 bytes, which the caller ensures. The last 32 bytes of a key are a seed with
// no range to check, so the loop leaves them out.
bool mlkem768_key_is_canonical(std::span<const std::uint8_t> key) {
    // Two 12-bit coefficients in every three bytes, over 3 × 384 bytes.
    for (std::size_t i = 0; i + 2 < 1152; i += 3) {
        // The middle byte is shared: its low half tops a, its high half starts b. Bytes 00 0D 00
        // give a = 0xD00 = 3328, the largest value accepted; 01 0D 00 gives 3329 and is refused.
        const int a = key[i] | ((key[i + 1] & 0x0f) << 8);
        const int b = (key[i + 1] >> 4) | (key[i + 2] << 4);
        if (a >= kQ || b >= kQ) return false;
    }
    return true;
}

MlkemEncapsulated mlkem768_encapsulate(std::span<const std::uint8_t> key, RandomSource& random) {
    Botan::ML_KEM_PublicKey pk(key, Botan::ML_KEM_Mode::ML_KEM_768);
    // "Raw" hands out the ML-KEM secret without a further derivation; the hybrid step does its
    // own. Decapsulation must use the same setting.
    Botan::PK_KEM_Encryptor enc(pk, "Raw");
    SourceRng rng(random);
    auto result = enc.encrypt(rng, 32);
    MlkemEncapsulated out;
    out.ciphertext.assign(result.encapsulated_shared_key().begin(), result.encapsulated_shared_key().end());
    const auto& shared = result.shared_key();
    // The copy below fills a fixed 32-byte array, so any other length must stop here.
    if (shared.size() != 32) throw std::runtime_error("ML-KEM shared secret size");
    std::copy(shared.begin(), shared.end(), out.shared.data());
    return out;
}

SecretArray<32> mlkem768_decapsulate(std::span<const std::uint8_t, kMlkemSeedSize> seed,
                                     std::span<const std::uint8_t> ciphertext) {
    Botan::ML_KEM_PrivateKey sk(seed, Botan::ML_KEM_Mode::ML_KEM_768);
    NoRng rng;
    Botan::PK_KEM_Decryptor dec(sk, rng, "Raw");
    const Botan::secure_vector<std::uint8_t> shared = dec.decrypt(ciphertext, 32);
    if (shared.size() != 32) throw std::runtime_error("ML-KEM shared secret size");
    SecretArray<32> out;
    std::copy(shared.begin(), shared.end(), out.data());
    return out;
}

std::vector<std::uint8_t> mldsa65_public_key(std::span<const std::uint8_t, kMldsaSeedSize> seed) {
    Botan::ML_DSA_PrivateKey sk(seed, Botan::ML_DSA_Mode::ML_DSA_6x5);
    return sk.public_key_bits();
}

std::vector<std::uint8_t> mldsa65_sign(std::span<const std::uint8_t, kMldsaSeedSize> seed,
                                       std::span<const std::uint8_t> message) {
    Botan::ML_DSA_PrivateKey sk(seed, Botan::ML_DSA_Mode::ML_DSA_6x5);
    NoRng rng;
    // The same seed and message give the same signature each time, which is why a generator that
    // refuses to draw suffices.
    Botan::PK_Signer signer(sk, rng, "Deterministic");
    return signer.sign_message(message, rng);
}

bool mldsa65_signature_is_readable(std::span<const std::uint8_t> signature) {
    // z: five polynomials of 256 coefficients, 20 bits each, little-endian,
    // stored as γ1 − z.
    const std::uint8_t* z = signature.data() + kMldsaCtildeSize;
    for (std::size_t i = 0; i < kMldsaL * 256; ++i) {
        const std::size_t bit = i * 20;
        const std::size_t at = bit / 8;
        // A 20-bit value starts at bit 0 or 4 of a byte, so three bytes hold it. For i = 1 it
        // starts at bit 20: byte 2, shifted by 4. The last one reads bytes 3197 to 3199, the end
        // of z.
        const std::uint32_t word = z[at] | (std::uint32_t{z[at + 1]} << 8) | (std::uint32_t{z[at + 2]} << 16);
        const auto packed = static_cast<std::int32_t>((word >> (bit % 8)) & 0xfffff);
        const std::int32_t coefficient = kMldsaGamma1 - packed;
        // Packed 196 gives 524092 and is refused, 197 gives 524091 and passes.
        if (coefficient >= kMldsaZBound || coefficient <= -kMldsaZBound) return false;
    }
    // The hint: ω positions, then k running counts.
    const std::uint8_t* h = z + kMldsaL * kMldsaZPolySize;
    std::size_t index = 0;
    for (std::size_t i = 0; i < kMldsaK; ++i) {
        // Each count is where this polynomial's positions end. Counts starting 2, 2, 5 give the
        // first polynomial entries 0 and 1, the second none and the third entries 2 to 4. A
        // falling count, or one above 55, is malformed.
        const std::size_t end = h[kMldsaOmega + i];
        if (end < index || end > kMldsaOmega) return false;
        const std::size_t first = index;
        // Positions must rise strictly within a polynomial, which rules out duplicates and
        // reordered copies of the same hint; the comparison starts afresh for each polynomial.
        for (; index < end; ++index)
            if (index > first && h[index - 1] >= h[index]) return false;
    }
    // Unused entries must be zero, or one hint could be written in many ways.
    for (; index < kMldsaOmega; ++index)
        if (h[index] != 0) return false;
    return true;
}

bool mldsa65_verify(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> signature) {
    Botan::ML_DSA_PublicKey pk(key, Botan::ML_DSA_Mode::ML_DSA_6x5);
    Botan::PK_Verifier verifier(pk, "");
    // False covers a signature that does not match the message or the key.
    return verifier.verify_message(message, signature);
}

}  // namespace velta::transfer
