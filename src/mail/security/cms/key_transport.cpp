/*
 * Unwraps the content key of one CMS recipient with the user's RSA private key.
 * cms_key_transport_decrypt loads the key, reads the algorithm OID, and either hands over to
 * pkcs1_v15 or reads the OAEP parameters and decrypts itself. The two paths report trouble
 * differently: a bad v1.5 padding yields a random key of the expected length, so it shows only
 * when the content fails to decrypt, while OAEP returns an explicit failure. Decrypted RSA blocks
 * sit in Wiped buffers, cleansed on return.
 */
#include "mail/security/cms/key_transport.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "mail/security/cms/content_cipher.h"
#include "mail/security/der/der_oid.h"
#include "mail/security/secure_random_bytes.h"

namespace velta::mail {

namespace {

struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct PctxFree { void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); } };
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// A buffer that is wiped however the function leaves.
struct Wiped {
    std::vector<std::uint8_t> b;
    explicit Wiped(std::size_t n) : b(n, 0) {}
    // OPENSSL_cleanse, because a plain memset on memory about to be freed may be optimised away.
    ~Wiped() { if (!b.empty()) OPENSSL_cleanse(b.data(), b.size()); }
};

// Returns null for unreadable DER, for a key that is not RSA and for a size outside 2048 to 8192
// bits. d2i moves the pointer it is given, which is why it gets the local p.
KeyPtr load_rsa_key(ByteView pkcs8) {
    const unsigned char* p = pkcs8.data();
    KeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size())));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
    const int bits = EVP_PKEY_get_bits(key.get());
    if (bits < 2048 || bits > 8192) return nullptr;
    return key;
}

const EVP_MD* md_of(OaepHash h) {
    switch (h) {
        case OaepHash::Sha1: return EVP_sha1();
        case OaepHash::Sha256: return EVP_sha256();
        case OaepHash::Sha384: return EVP_sha384();
        case OaepHash::Sha512: return EVP_sha512();
    }
    return nullptr;
}

// 0xFF when a == b, else 0, without a branch.
std::uint8_t ct_eq(std::uint32_t a, std::uint32_t b) {
    // Equal inputs give x = 0, so the shift yields 0 and subtracting 1 wraps to all ones, cut to
    // 0xFF. For a = 2, b = 0, x | (0 - x) is 0xFFFFFFFE, the shift yields 1 and the result is 0.
    std::uint32_t x = a ^ b;
    return static_cast<std::uint8_t>(((x | (0u - x)) >> 31) - 1u);
}

// PKCS#1 v1.5 type 2 with the RSA operation done raw and the padding judged
// in constant time: which keys padded correctly must not show in the timing.
std::variant<SecretBytes, SmimeDecryptFailure> pkcs1_v15(EVP_PKEY* key, ByteView encrypted, std::size_t want) {
    // Drawn on each call before the RSA operation, so neither its cost nor its failure depends on
    // how the padding turns out.
    auto substitute = secure_random_bytes(want);
    if (!substitute.ok()) return SmimeDecryptFailure::failed();
    const std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(key));
    Wiped em(k);
    std::size_t em_len = k;
    std::unique_ptr<EVP_PKEY_CTX, PctxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
    // Only public facts (lengths, a ciphertext out of range) decide this branch.
    const bool raw_ok = ctx && encrypted.size() == k && want + 11 <= k && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
                        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1 &&
                        EVP_PKEY_decrypt(ctx.get(), em.b.data(), &em_len, encrypted.data(), encrypted.size()) == 1 &&
                        em_len == k;
    // A ciphertext of the wrong length also ends in the random key. The want + 11 <= k test leaves
    // room for 3 fixed bytes and at least 8 of padding, and keeps sep from wrapping below zero.
    if (!raw_ok) return std::move(substitute).value();
    // EM = 00 02 PS(>= 8 non-zero) 00 M with |M| = want.
    const std::size_t sep = k - want - 1;
    // good stays 0xFF only while each check holds, and there is no early exit on a wrong byte.
    // With k = 256 and want = 32, sep is 223, bytes 2 to 222 must be non-zero and the key starts
    // at 224.
    std::uint8_t good = ct_eq(em.b[0], 0);
    good &= ct_eq(em.b[1], 2);
    for (std::size_t i = 2; i < sep; ++i) good &= static_cast<std::uint8_t>(~ct_eq(em.b[i], 0));
    good &= ct_eq(em.b[sep], 0);
    std::vector<std::uint8_t> out(want);
    const auto rnd = substitute->bytes();
    // Both sources are read for each byte; the mask keeps the decrypted one when good is 0xFF and
    // the random one when it is 0.
    for (std::size_t i = 0; i < want; ++i)
        out[i] = static_cast<std::uint8_t>((em.b[sep + 1 + i] & good) | (rnd[i] & static_cast<std::uint8_t>(~good)));
    return SecretBytes(std::move(out));
}

}  // namespace

std::string_view oaep_hash_name(OaepHash h) {
    switch (h) {
        case OaepHash::Sha1: return "Sha1";
        case OaepHash::Sha256: return "Sha256";
        case OaepHash::Sha384: return "Sha384";
        case OaepHash::Sha512: return "Sha512";
    }
    return "";
}

// Takes the content of an AlgorithmIdentifier and looks at its OID alone; parameters after it,
// such as a NULL, are ignored.
std::variant<OaepHash, SmimeDecryptFailure> cms_oaep_hash_from_algorithm(ByteView content) {
    ByteView c = content;
    auto oid = der_expect(c, 0x06);
    if (content.empty() || !oid) return SmimeDecryptFailure::malformed();
    const std::string text = der_oid_to_string(oid->content);
    if (text == "1.3.14.3.2.26") return OaepHash::Sha1;
    if (text == "2.16.840.1.101.3.4.2.1") return OaepHash::Sha256;
    if (text == "2.16.840.1.101.3.4.2.2") return OaepHash::Sha384;
    if (text == "2.16.840.1.101.3.4.2.3") return OaepHash::Sha512;
    return SmimeDecryptFailure::unsupported("RSA-OAEP " + text);
}

std::variant<SecretBytes, SmimeDecryptFailure> cms_key_transport_decrypt(ByteView private_key_pkcs8,
                                                                         const KeyTransRecipient& recipient,
                                                                         std::size_t expected_key_length) {
    KeyPtr key = load_rsa_key(private_key_pkcs8);
    if (!key) return SmimeDecryptFailure::unsupported("RSA (taille de clé)");
    ByteView alg = recipient.key_encryption_algorithm.content;
    auto oid = der_expect(alg, 0x06);
    if (!oid) return SmimeDecryptFailure::malformed();
    const std::string text = der_oid_to_string(oid->content);
    if (text == "1.2.840.113549.1.1.1") return pkcs1_v15(key.get(), recipient.encrypted_key, expected_key_length);
    if (text != "1.2.840.113549.1.1.7") return SmimeDecryptFailure::unsupported(cms_algorithm_display_name(text));

    // SHA-1 twice and an empty label are the RSAES-OAEP defaults for absent fields, so missing
    // parameters or an empty SEQUENCE leave these values standing.
    OaepHash hash = OaepHash::Sha1, mgf = OaepHash::Sha1;
    std::vector<std::uint8_t> label;
    auto params = der_next(alg);
    if (params.step == DerStep::Malformed) return SmimeDecryptFailure::malformed();
    if (params.step == DerStep::Element && params.element.tag == 0x30) {
        ByteView p = params.element.content;
        while (true) {
            auto e = der_next(p);
            if (e.step == DerStep::End) break;
            if (e.step == DerStep::Malformed) return SmimeDecryptFailure::malformed();
            // Each field is an explicit context tag around exactly one SEQUENCE; bytes left after
            // it make the message malformed.
            ByteView inner_run = e.element.content;
            auto inner = der_expect(inner_run, 0x30);
            if (!inner || !inner_run.empty()) return SmimeDecryptFailure::malformed();
            ByteView ic = inner->content;
            if (e.element.tag == 0xA0) {
                auto h = cms_oaep_hash_from_algorithm(ic);
                if (auto* f = std::get_if<SmimeDecryptFailure>(&h)) return *f;
                hash = std::get<OaepHash>(h);
            } else if (e.element.tag == 0xA1) {
                auto mo = der_expect(ic, 0x06);
                if (!mo) return SmimeDecryptFailure::malformed();
                const std::string mtext = der_oid_to_string(mo->content);
                if (mtext != "1.2.840.113549.1.1.8") return SmimeDecryptFailure::unsupported("RSA-OAEP MGF " + mtext);
                auto mp = der_expect(ic, 0x30);
                if (!mp) return SmimeDecryptFailure::malformed();
                auto h = cms_oaep_hash_from_algorithm(mp->content);
                if (auto* f = std::get_if<SmimeDecryptFailure>(&h)) return *f;
                mgf = std::get<OaepHash>(h);
            } else if (e.element.tag == 0xA2) {
                auto po = der_expect(ic, 0x06);
                if (!po) return SmimeDecryptFailure::malformed();
                if (der_oid_to_string(po->content) != "1.2.840.113549.1.1.9")
                    return SmimeDecryptFailure::unsupported("RSA-OAEP pSource");
                auto l = der_expect(ic, 0x04);
                if (!l) return SmimeDecryptFailure::malformed();
                label.assign(l->content.begin(), l->content.end());
            }
        }
    }
    // A message naming SHA-256 but no MGF leaves mgf at its default and ends here as "RSA-OAEP
    // Sha256, MGF1 Sha1".
    if (hash != mgf)
        return SmimeDecryptFailure::unsupported(std::string("RSA-OAEP ") + std::string(oaep_hash_name(hash)) +
                                                ", MGF1 " + std::string(oaep_hash_name(mgf)));
    const std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
    Wiped out(k);
    std::size_t out_len = k;
    std::unique_ptr<EVP_PKEY_CTX, PctxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), md_of(hash)) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md_of(mgf)) != 1)
        return SmimeDecryptFailure::failed();
    if (!label.empty()) {
        // On success the context owns the label and frees it with OPENSSL_free, so it needs an
        // OpenSSL allocation of its own; copy is freed here only when the hand-over failed.
        void* copy = OPENSSL_memdup(label.data(), label.size());
        if (!copy || EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), copy, static_cast<int>(label.size())) != 1) {
            OPENSSL_free(copy);
            return SmimeDecryptFailure::failed();
        }
    }
    // out_len goes in as the buffer size and comes back as the plaintext length, which must be
    // exactly what the content cipher needs.
    if (EVP_PKEY_decrypt(ctx.get(), out.b.data(), &out_len, recipient.encrypted_key.data(),
                         recipient.encrypted_key.size()) != 1 ||
        out_len != expected_key_length)
        return SmimeDecryptFailure::failed();
    return SecretBytes(out.b.data(), out_len);
}

}  // namespace velta::mail
