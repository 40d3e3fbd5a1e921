/*
 * Wraps OpenSSL's raw-key interface for X25519 and Ed25519, and adds a point check on Ed25519 keys
 * done with big-number arithmetic. Each call builds its OpenSSL objects from raw bytes and frees
 * them through owning pointers, so no key state stays between calls. Library failures are thrown
 * as exceptions, while bad peer input comes back as an empty optional or false.
 */
#include "veltatransfer/pqc/classical.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace velta::transfer {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// For both key types the 32 bytes go in as they are: X25519 clamps them when used, Ed25519 expands
// them as its seed.
Pkey private_key(int type, std::span<const std::uint8_t, 32> secret) {
    Pkey k(EVP_PKEY_new_raw_private_key(type, nullptr, secret.data(), secret.size()));
    if (!k) throw std::runtime_error("raw private key");
    return k;
}

Key32 raw_public(EVP_PKEY* k) {
    Key32 pub{};
    // Goes in as the buffer's capacity and comes back as the length written, so it is compared
    // again after the call.
    std::size_t n = pub.size();
    if (EVP_PKEY_get_raw_public_key(k, pub.data(), &n) != 1 || n != pub.size())
        throw std::runtime_error("raw public key");
    return pub;
}

Bn bn() {
    Bn b(BN_new());
    if (!b) throw std::bad_alloc();
    return b;
}

}  // namespace

Key32 x25519_public_key(std::span<const std::uint8_t, 32> secret) {
    // The temporary key lives until the end of the full expression, so the raw pointer stays valid
    // during the call.
    return raw_public(private_key(EVP_PKEY_X25519, secret).get());
}

namespace {

std::optional<SecretArray<32>> derive_x25519(EVP_PKEY* own, std::span<const std::uint8_t, 32> peer_public) {
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()));
    // X25519 takes any 32 bytes as a public key, so a failure here does not speak about the peer's
    // value and is thrown.
    if (!peer) throw std::runtime_error("raw public key");
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own, nullptr));
    SecretArray<32> out;
    std::size_t n = out.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) throw std::runtime_error("X25519 context");
    // OpenSSL refuses a peer key whose result is all zeros.
    if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 || EVP_PKEY_derive(ctx.get(), out.data(), &n) != 1 ||
        n != out.size()) {
        // The failed call left entries in this thread's OpenSSL error queue; without clearing, a
        // later reader of the queue would take them for its own.
        ERR_clear_error();
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::optional<SecretArray<32>> x25519_shared(std::span<const std::uint8_t, 32> secret,
                                             std::span<const std::uint8_t, 32> peer_public) {
    return derive_x25519(private_key(EVP_PKEY_X25519, secret).get(), peer_public);
}

X25519Exchange x25519_exchange(std::span<const std::uint8_t, 32> secret, std::span<const std::uint8_t, 32> peer_public) {
    // One key object serves both results, which spares loading the secret twice.
    Pkey own = private_key(EVP_PKEY_X25519, secret);
    return {raw_public(own.get()), derive_x25519(own.get(), peer_public)};
}

Key32 ed25519_public_key(std::span<const std::uint8_t, 32> seed) {
    return raw_public(private_key(EVP_PKEY_ED25519, seed).get());
}

Signature64 ed25519_sign(std::span<const std::uint8_t, 32> seed, std::span<const std::uint8_t> message) {
    Pkey k = private_key(EVP_PKEY_ED25519, seed);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    Signature64 sig{};
    std::size_t n = sig.size();
    static const std::uint8_t kEmpty = 0;
    // An empty span may hold a null pointer; the call gets a valid address with length zero
    // instead.
    const std::uint8_t* msg = message.empty() ? &kEmpty : message.data();
    // No digest is named because Ed25519 does its own hashing, and it signs in one call since it
    // passes over the message twice.
    if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, k.get()) != 1 ||
        EVP_DigestSign(md.get(), sig.data(), &n, msg, message.size()) != 1 || n != sig.size())
        throw std::runtime_error("Ed25519 signing");
    return sig;
}

// Tests whether the key decodes to a curve point without computing x: it is enough to know that
// x^2 = (y^2 - 1) / (d y^2 + 1) has a root.
bool ed25519_key_is_point(std::span<const std::uint8_t, 32> key) {
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    if (!ctx) throw std::bad_alloc();
    // y is the little-endian value of the low 255 bits; the top bit is x's sign.
    std::array<std::uint8_t, 32> y_le{};
    std::copy(key.begin(), key.end(), y_le.begin());
    const bool x_sign = (y_le[31] & 0x80) != 0;
    // Without clearing the sign bit, y would come out 2^255 too large and fail the range check.
    y_le[31] &= 0x7f;
    Bn p = bn(), y = bn(), y2 = bn(), u = bn(), v = bn(), one = bn(), uv = bn();
    BIGNUM* d = nullptr;
    // d = -121665 / 121666 mod p
    if (!BN_hex2bn(&d, "52036CEE2B6FFE738CC740797779E89800700A4D4141D8AB75EB4DCA135978A3")) throw std::bad_alloc();
    // BN_hex2bn allocated the number because d was null; this takes ownership, and d stays usable
    // until the function returns.
    Bn d_owned(d);
    // p = 2^255 - 19.
    BN_set_bit(p.get(), 255);
    BN_sub_word(p.get(), 19);
    BN_one(one.get());
    if (!BN_lebin2bn(y_le.data(), static_cast<int>(y_le.size()), y.get())) throw std::bad_alloc();
    // Values from p up would be second encodings of small y: p + 1 stands for 1 and is refused.
    if (BN_cmp(y.get(), p.get()) >= 0) return false;
    BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
    BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get());
    BN_mod_mul(v.get(), d, y2.get(), p.get(), ctx.get());
    BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());
    // v is never zero (d is not a square), so x^2 = u / v is zero exactly
    // when u is, and a square exactly when u·v is.
    if (BN_is_zero(u.get())) return !x_sign;
    BN_mod_mul(uv.get(), u.get(), v.get(), p.get(), ctx.get());
    // u·v equals (u / v)·v^2, so both are squares or neither is, and no modular inverse is needed.
    // The symbol is 1 for a square, -1 for a non-square and -2 on an error.
    const int symbol = BN_kronecker(uv.get(), p.get(), ctx.get());
    if (symbol == -2) throw std::runtime_error("Kronecker symbol");
    return symbol == 1;
}

bool ed25519_verify(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature) {
    Pkey k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    if (!k) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    if (!md) throw std::bad_alloc();
    static const std::uint8_t kEmpty = 0;
    const std::uint8_t* msg = message.empty() ? &kEmpty : message.data();
    // OpenSSL may return negative values for errors, so only an exact 1 counts as verified; a
    // plain truth test would accept them.
    return EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, k.get()) == 1 &&
           EVP_DigestVerify(md.get(), signature.data(), signature.size(), msg, message.size()) == 1;
}

}  // namespace velta::transfer
