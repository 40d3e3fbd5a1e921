/*
 * Blinds messages for an RSA issuer key, then unblinds and checks the signatures that come back.
 * An IssuerKey is built from DER once, and the other calls read its numbers through BlindRsaOps.
 * blind_batch salts and encodes each message, multiplies it by r^e and returns r^-1 beside it;
 * finalize multiplies the issuer's answer by that inverse and verifies the result against the same
 * message. The caller therefore has to keep message and inverse paired until the answer arrives. A
 * failed OpenSSL step comes back as an error value.
 */
#include "api/tokens/blind_rsa.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/random.h"

namespace velta::api {

namespace {

constexpr std::size_t kHashLen = 48;  // SHA-384
constexpr std::size_t kSaltLen = 48;

// The clearing free overwrites a number before releasing it; these pointers also hold blinding
// factors and their inverses.
struct BnFreeOp {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFreeOp>;
struct BnCtxFreeOp {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFreeOp>;
struct MontFreeOp {
    void operator()(BN_MONT_CTX* m) const { BN_MONT_CTX_free(m); }
};
using MontPtr = std::unique_ptr<BN_MONT_CTX, MontFreeOp>;
struct PkeyFreeOp {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFreeOp>;
struct PkeyCtxFreeOp {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFreeOp>;

BnPtr bn_from(std::span<const std::uint8_t> bytes) {
    return BnPtr(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// Pads on the left with zeros to the full width of `out`, since a BIGNUM drops leading zero bytes:
// 5 in a 256-byte span becomes 255 zero bytes and 05. A number too wide for the span yields -1 and
// so false.
bool bn_to(const BIGNUM* v, std::span<std::uint8_t> out) {
    return BN_bn2binpad(v, out.data(), static_cast<int>(out.size())) == static_cast<int>(out.size());
}

// Hashes a, b and c as one concatenated input; an empty span adds nothing. `out` must have room
// for kHashLen bytes.
bool sha384(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::span<const std::uint8_t> c,
            std::uint8_t* out) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx) return false;
    bool ok = EVP_DigestInit_ex(ctx, EVP_sha384(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx, a.data(), a.size()) == 1 && EVP_DigestUpdate(ctx, b.data(), b.size()) == 1 &&
              EVP_DigestUpdate(ctx, c.data(), c.size()) == 1 && EVP_DigestFinal_ex(ctx, out, nullptr) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

// EMSA-PSS-ENCODE (RFC 8017 section 9.1.1) with our own salt, so that the
// salt comes from the caller's random source.
bool emsa_pss_encode(std::span<const std::uint8_t> message, std::span<const std::uint8_t> salt, std::size_t em_bits,
                     std::vector<std::uint8_t>& em) {
    // em_bits is the modulus width less one, which keeps the encoding below n. For 2048 bits it is
    // 2047, and (2047 + 7) / 8 = 256 bytes.
    const std::size_t em_len = (em_bits + 7) / 8;
    // Hash, salt, the 0x01 separator and the trailer byte must fit, or the unsigned offsets below
    // would wrap.
    if (em_len < kHashLen + salt.size() + 2) return false;
    std::array<std::uint8_t, kHashLen> m_hash{};
    if (!sha384(message, {}, {}, m_hash.data())) return false;
    const std::array<std::uint8_t, 8> zeros{};
    std::array<std::uint8_t, kHashLen> h{};
    if (!sha384(zeros, m_hash, salt, h.data())) return false;
    // For em_len = 256, db_len is 207: the separator lands at 158, the salt at 159 to 206, H at
    // 207 to 254 and the trailer at 255.
    const std::size_t db_len = em_len - kHashLen - 1;
    em.assign(em_len, 0);
    // DB = PS || 0x01 || salt, masked with MGF1(H).
    em[db_len - salt.size() - 1] = 0x01;
    std::copy(salt.begin(), salt.end(), em.begin() + static_cast<std::ptrdiff_t>(db_len - salt.size()));
    std::array<std::uint8_t, kHashLen> block{};
    // The mask is XORed in place, so separator and salt must already be written. 207 bytes take
    // five blocks, the last giving 15 bytes.
    for (std::uint32_t counter = 0, done = 0; done < db_len; ++counter) {
        const std::array<std::uint8_t, 4> c{static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
                                            static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)};
        if (!sha384(h, c, {}, block.data())) return false;
        for (std::size_t i = 0; i < kHashLen && done < db_len; ++i, ++done) em[done] ^= block[i];
    }
    // Clears the bits above em_bits: 8 * 256 - 2047 = 1 gives the mask 0x7F. This has to follow
    // the masking, which can set that top bit.
    em[0] &= static_cast<std::uint8_t>(0xFF >> (8 * em_len - em_bits));
    std::copy(h.begin(), h.end(), em.begin() + static_cast<std::ptrdiff_t>(db_len));
    em[em_len - 1] = 0xBC;
    return true;
}

}  // namespace

// One key in two forms: `pkey` serves OpenSSL's verification, while n, e and the Montgomery
// context serve the blinding arithmetic.
struct IssuerKey::Impl {
    PkeyPtr pkey;
    BnPtr n;
    BnPtr e;
    MontPtr mont;
    // Both widths are kept because bits need not be a multiple of eight: a 2049-bit modulus has
    // bytes = 257.
    std::size_t bytes = 0;
    int bits = 0;
};

// The friend that lets the free functions reach impl_. A moved-from key has a null impl_ and must
// not be passed in.
struct BlindRsaOps {
    static const IssuerKey::Impl& of(const IssuerKey& k) { return *k.impl_; }
};

IssuerKey::IssuerKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete; unique_ptr cannot delete the incomplete type seen in the
// header.
IssuerKey::~IssuerKey() = default;
IssuerKey::IssuerKey(IssuerKey&&) noexcept = default;
IssuerKey& IssuerKey::operator=(IssuerKey&&) noexcept = default;
std::size_t IssuerKey::modulus_bytes() const { return impl_->bytes; }

std::string_view blind_rsa_error_text(BlindRsaError e) {
    switch (e) {
        case BlindRsaError::InternalError: return "Internal Error";
        case BlindRsaError::UnsupportedParameters: return "Unsupported parameters";
        case BlindRsaError::VerificationFailed: return "Verification failed";
        case BlindRsaError::EncodingError: return "Encoding error";
        case BlindRsaError::InvalidKey: return "Invalid key";
        case BlindRsaError::IncompatibleParameters: return "Incompatible parameters";
    }
    return "Internal Error";
}

RandomFill system_random_fill() {
    return [](std::span<std::uint8_t> out) { return fill_random(out); };
}

BlindResult<IssuerKey> issuer_key_from_der(std::span<const std::uint8_t> spki) {
    const unsigned char* p = spki.data();
    PkeyPtr pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    // A key labelled RSASSA-PSS has another base id and is refused here; rewrap_pss_public_key
    // relabels such a key first.
    if (!pkey || EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_RSA) return BlindRsaError::InvalidKey;
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    // Given a null pointer, OpenSSL allocates the number and the caller owns it. n is wrapped
    // before e is fetched, so a failure on e still frees it.
    if (EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_N, &n) != 1) return BlindRsaError::InvalidKey;
    BnPtr n_owned(n);
    if (EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_E, &e) != 1) return BlindRsaError::InvalidKey;
    BnPtr e_owned(e);
    const std::size_t bytes = static_cast<std::size_t>(BN_num_bytes(n));
    const bool e_ok = BN_is_word(e, 3) || BN_is_word(e, 65537);
    if (bytes < 256 || bytes > 512 || !e_ok) return BlindRsaError::UnsupportedParameters;
    auto impl = std::make_unique<IssuerKey::Impl>();
    BnCtxPtr ctx(BN_CTX_new());
    MontPtr mont(BN_MONT_CTX_new());
    // The Montgomery constants are computed once per key and reused by public_power for each
    // message.
    if (!ctx || !mont || BN_MONT_CTX_set(mont.get(), n, ctx.get()) != 1) return BlindRsaError::InternalError;
    impl->pkey = std::move(pkey);
    impl->n = std::move(n_owned);
    impl->e = std::move(e_owned);
    impl->mont = std::move(mont);
    impl->bytes = bytes;
    impl->bits = BN_num_bits(impl->n.get());
    return IssuerKey(std::move(impl));
}

BlindResult<IssuerKey> rewrap_pss_public_key(std::span<const std::uint8_t> der) {
    static constexpr std::array<std::uint8_t, 12> kPssOid{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                          0xF7, 0x0D, 0x01, 0x01, 0x0A, 0x30};
    // The size test comes first, so the comparison and the read of der[5] stay inside the input.
    if (der.size() < 73 || der.size() > 800 || !std::equal(kPssOid.begin(), kPssOid.end(), der.begin() + 6))
        return BlindRsaError::EncodingError;
    // der[5] is the length of the algorithm sequence, whose content starts at offset 6; a
    // four-byte BIT STRING header follows, hence 10. With der[5] = 61 and 342 input bytes, k = 71
    // and n = 271.
    const std::size_t k = static_cast<std::size_t>(der[5]) + 10;
    if (k >= der.size()) return BlindRsaError::EncodingError;
    const std::size_t n = der.size() - k;
    if (n > 777) return BlindRsaError::EncodingError;
    // The outer length counts 15 bytes of algorithm sequence, 4 of BIT STRING header and the n
    // copied bytes: 271 + 19 = 290, written as 0x01 0x22.
    std::vector<std::uint8_t> out{0x30, 0x82, static_cast<std::uint8_t>((n + 19) >> 8), static_cast<std::uint8_t>(n + 19),
                                  0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00,
                                  0x03, 0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    out.insert(out.end(), der.end() - static_cast<std::ptrdiff_t>(n), der.end());
    return issuer_key_from_der(out);
}

namespace {

struct Drawn {
    BnPtr m;  // the encoded message
    BnPtr r;  // its blinding factor
};

// The salt and the encoding, then r uniform in [1, n): draws of the
// modulus' width with the bits above it cleared, the rare misses drawn again.
BlindResult<Drawn> draw_blinding(const IssuerKey::Impl& k, std::span<const std::uint8_t> message,
                                 const RandomFill& random) {
    std::array<std::uint8_t, kSaltLen> salt{};
    if (!random || !random(salt).ok()) return BlindRsaError::InternalError;
    std::vector<std::uint8_t> em;
    if (!emsa_pss_encode(message, salt, static_cast<std::size_t>(k.bits - 1), em)) return BlindRsaError::EncodingError;
    Drawn d;
    d.m = bn_from(em);
    if (!d.m) return BlindRsaError::InternalError;
    std::vector<std::uint8_t> draw(k.bytes);
    // The bits used in the top byte, 1 to 8: a 2048-bit modulus gives 8 and the mask 0xFF, a
    // 2049-bit one gives 1 and the mask 0x01. n fills that width, so at least about half of the
    // masked draws fall below it.
    const int top_bits = k.bits - static_cast<int>(8 * (k.bytes - 1));
    // The bound turns a source that keeps giving unfit bytes, such as all zeros, into an error
    // instead of an endless loop.
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (!random(draw).ok()) return BlindRsaError::InternalError;
        draw[0] &= static_cast<std::uint8_t>(0xFF >> (8 - top_bits));
        d.r = bn_from(draw);
        if (!d.r) return BlindRsaError::InternalError;
        // Reducing a too large draw mod n would favour small values, so it is discarded; zero has
        // no inverse.
        if (BN_is_zero(d.r.get()) || BN_cmp(d.r.get(), k.n.get()) >= 0) continue;
        std::fill(draw.begin(), draw.end(), 0);
        BN_set_flags(d.r.get(), BN_FLG_CONSTTIME);
        return d;
    }
    return BlindRsaError::InternalError;
}

// x = r^e mod n for the public exponent (3 or 65537): square and multiply in
// Montgomery form along e's bits. The sequence of operations depends on e
// alone, never on r; OpenSSL's constant-time exponentiation spends four
// times as long on a 17-bit exponent, for precomputed tables it needs only
// for secret exponents.
bool public_power(const IssuerKey::Impl& k, const BIGNUM* r, BIGNUM* x, BN_CTX* ctx) {
    BnPtr base(BN_new());
    // x starts as r itself, which accounts for the top bit of e, so the loop begins one bit below
    // it.
    if (!base || BN_to_montgomery(base.get(), r, k.mont.get(), ctx) != 1 || !BN_copy(x, base.get())) return false;
    // e = 3 takes one squaring and one multiplication; 65537 takes 16 squarings and one
    // multiplication, at bit 0.
    for (int bit = BN_num_bits(k.e.get()) - 2; bit >= 0; --bit) {
        if (BN_mod_mul_montgomery(x, x, x, k.mont.get(), ctx) != 1) return false;
        if (BN_is_bit_set(k.e.get(), bit) && BN_mod_mul_montgomery(x, x, base.get(), k.mont.get(), ctx) != 1) return false;
    }
    // Leaves Montgomery form; otherwise the plain BN_mod_mul in blind_batch would carry the
    // Montgomery radix into the blinded message.
    return BN_from_montgomery(x, x, k.mont.get(), ctx) == 1;
}

}  // namespace

BlindResult<std::vector<Blinded>> blind_batch(const IssuerKey& key, const std::vector<std::vector<std::uint8_t>>& messages,
                                              const RandomFill& random) {
    const IssuerKey::Impl& k = BlindRsaOps::of(key);
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) return BlindRsaError::InternalError;
    std::vector<Drawn> drawn;
    drawn.reserve(messages.size());
    // The random draws are finished before the batch arithmetic starts, and one failing draw ends
    // the whole call with no partial batch.
    for (const auto& message : messages) {
        auto d = draw_blinding(k, message, random);
        if (auto* e = std::get_if<BlindRsaError>(&d)) return *e;
        drawn.push_back(std::move(std::get<Drawn>(d)));
    }
    // Every m·r inverted with one inversion (Montgomery's trick): the
    // constant-time inversion costs more than all the rest of a blinding.
    // An invertible product also proves every m coprime with n.
    std::vector<BnPtr> prefix;  // a_0 · … · a_i, a_i = m_i · r_i
    prefix.reserve(drawn.size());
    std::vector<BnPtr> a;
    a.reserve(drawn.size());
    for (const auto& d : drawn) {
        BnPtr ai(BN_new());
        BnPtr pi(BN_new());
        if (!ai || !pi || BN_mod_mul(ai.get(), d.m.get(), d.r.get(), k.n.get(), ctx.get()) != 1)
            return BlindRsaError::InternalError;
        if (prefix.empty() ? !BN_copy(pi.get(), ai.get())
                           : BN_mod_mul(pi.get(), prefix.back().get(), ai.get(), k.n.get(), ctx.get()) != 1)
            return BlindRsaError::InternalError;
        // The flag on the last product makes BN_mod_inverse take its constant-time path.
        BN_set_flags(pi.get(), BN_FLG_CONSTTIME);
        a.push_back(std::move(ai));
        prefix.push_back(std::move(pi));
    }
    std::vector<Blinded> out(drawn.size());
    // An empty batch has no last prefix to invert and must leave before prefix.back().
    if (drawn.empty()) return out;
    BnPtr running(BN_new());
    if (!running) return BlindRsaError::InternalError;
    // Not invertible: some message or factor shares a factor with n, which
    // a random draw reaches with negligible probability.
    if (!BN_mod_inverse(running.get(), prefix.back().get(), k.n.get(), ctx.get())) return BlindRsaError::InternalError;
    // On entering step i, running is (a_0 · … · a_i)^-1. Times the prefix up to i - 1 it gives
    // a_i^-1; times a_i it becomes the inverse for step i - 1. With two messages, (a_0·a_1)^-1 ·
    // a_0 = a_1^-1, then (a_0·a_1)^-1 · a_1 = a_0^-1. inv_a has to be taken before running is
    // updated.
    for (std::size_t i = drawn.size(); i-- > 0;) {
        BnPtr inv_a(BN_new());
        if (!inv_a) return BlindRsaError::InternalError;
        if (i == 0 ? !BN_copy(inv_a.get(), running.get())
                   : BN_mod_mul(inv_a.get(), running.get(), prefix[i - 1].get(), k.n.get(), ctx.get()) != 1)
            return BlindRsaError::InternalError;
        if (i > 0 && BN_mod_mul(running.get(), running.get(), a[i].get(), k.n.get(), ctx.get()) != 1)
            return BlindRsaError::InternalError;
        // (m·r)^-1 · m = r^-1; the blinded message is m · r^e.
        BnPtr inv(BN_new());
        BnPtr x(BN_new());
        BnPtr z(BN_new());
        if (!inv || !x || !z || BN_mod_mul(inv.get(), inv_a.get(), drawn[i].m.get(), k.n.get(), ctx.get()) != 1 ||
            !public_power(k, drawn[i].r.get(), x.get(), ctx.get()) ||
            BN_mod_mul(z.get(), drawn[i].m.get(), x.get(), k.n.get(), ctx.get()) != 1)
            return BlindRsaError::InternalError;
        out[i].blinded_message.resize(k.bytes);
        out[i].inverse.resize(k.bytes);
        if (!bn_to(z.get(), out[i].blinded_message) || !bn_to(inv.get(), out[i].inverse))
            return BlindRsaError::InternalError;
    }
    return out;
}

BlindResult<Blinded> blind(const IssuerKey& key, std::span<const std::uint8_t> message, const RandomFill& random) {
    auto one = blind_batch(key, {std::vector<std::uint8_t>(message.begin(), message.end())}, random);
    if (auto* e = std::get_if<BlindRsaError>(&one)) return *e;
    // A successful batch has one entry per message, so front() exists here.
    return std::move(std::get<std::vector<Blinded>>(one).front());
}

bool verify_pss_signature(const IssuerKey& key, std::span<const std::uint8_t> message,
                          std::span<const std::uint8_t> signature) {
    const IssuerKey::Impl& k = BlindRsaOps::of(key);
    std::array<std::uint8_t, kHashLen> digest{};
    if (!sha384(message, {}, {}, digest.data())) return false;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(k.pkey.get(), nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha384()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha384()) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), static_cast<int>(kSaltLen)) != 1)
        return false;
    // OpenSSL answers 1 for a match, and 0 or a negative number for a mismatch or an error;
    // comparing with 1 keeps a negative answer from counting as true.
    return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

BlindResult<std::vector<std::uint8_t>> finalize(const IssuerKey& key, std::span<const std::uint8_t> message,
                                               std::span<const std::uint8_t> blind_signature,
                                               std::span<const std::uint8_t> inverse) {
    const IssuerKey::Impl& k = BlindRsaOps::of(key);
    if (blind_signature.size() != k.bytes || inverse.size() != k.bytes) return BlindRsaError::UnsupportedParameters;
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr z = bn_from(blind_signature);
    BnPtr inv = bn_from(inverse);
    BnPtr s(BN_new());
    // The issuer returns (m · r^e)^d = m^d · r, so multiplying by r^-1 leaves m^d, the signature
    // on m itself.
    if (!ctx || !z || !inv || !s || BN_mod_mul(s.get(), z.get(), inv.get(), k.n.get(), ctx.get()) != 1)
        return BlindRsaError::InternalError;
    std::vector<std::uint8_t> signature(k.bytes);
    if (!bn_to(s.get(), signature)) return BlindRsaError::InternalError;
    // An inverse from another message, or an answer made with another key, fails here before a
    // signature reaches the caller.
    if (!verify_pss_signature(key, message, signature)) return BlindRsaError::VerificationFailed;
    return signature;
}

}  // namespace velta::api
