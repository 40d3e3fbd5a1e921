/*
 * Builds outgoing S/MIME: detached signatures wrapped in multipart/signed, and EnvelopedData
 * encrypted with AES-256-CBC for RSA recipients. Signing canonicalizes the entity, hashes it,
 * signs a set of attributes holding that hash, and places the result between smime_signed_head and
 * smime_signed_tail. Encryption first makes a frame, meaning the DER bytes that precede the
 * ciphertext plus the key and IV, and then writes the ciphertext after it. The frame fixes its
 * lengths in advance, so the content encrypted later must have exactly the size announced to
 * cms_enveloped_frame.
 */
#include "mail/security/cms/smime_build.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

#include "core/uuid.h"
#include "mail/security/base64_mime_lines.h"
#include "mail/security/certificate.h"
#include "mail/security/crlf_canonicalize.h"
#include "mail/security/der/der_oid.h"
#include "mail/security/der/der_writer.h"
#include "mail/security/secure_random_bytes.h"
#include "mail/security/x509/parsed_certificate.h"

namespace velta::mail {

namespace {

// OIDs as dotted text, the form that oid() encodes and that a parsed certificate's key_algorithm
// and key_parameters are compared with.
constexpr std::string_view kData = "1.2.840.113549.1.7.1";
constexpr std::string_view kSignedDataOid = "1.2.840.113549.1.7.2";
constexpr std::string_view kEnvelopedDataOid = "1.2.840.113549.1.7.3";
constexpr std::string_view kContentType = "1.2.840.113549.1.9.3";
constexpr std::string_view kMessageDigest = "1.2.840.113549.1.9.4";
constexpr std::string_view kSigningTime = "1.2.840.113549.1.9.5";
constexpr std::string_view kSmimeCapabilities = "1.2.840.113549.1.9.15";
constexpr std::string_view kRsa = "1.2.840.113549.1.1.1";
constexpr std::string_view kEcPublicKey = "1.2.840.10045.2.1";
constexpr std::string_view kP256 = "1.2.840.10045.3.1.7";
constexpr std::string_view kEcdsaSha256 = "1.2.840.10045.4.3.2";
constexpr std::string_view kSha256 = "2.16.840.1.101.3.4.2.1";
constexpr std::string_view kAes128Cbc = "2.16.840.1.101.3.4.1.2";
constexpr std::string_view kAes256Cbc = "2.16.840.1.101.3.4.1.42";

using Bytes = std::vector<std::uint8_t>;

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PctxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct P8Free {
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

Bytes oid(std::string_view text) { return der_write_oid(text); }
Bytes null_element() { return {0x05, 0x00}; }
Bytes algorithm(std::string_view text) { return der_write_sequence({oid(text)}); }
// RSA identifiers carry an explicit NULL parameter; the ECDSA, SHA-256 and capability entries are
// written by algorithm() with none.
Bytes algorithm_with_null(std::string_view text) { return der_write_sequence({oid(text), null_element()}); }
Bytes octets(ByteView b) { return der_write_tlv(0x04, b); }
// Holds for values up to 0x7F; from 0x80 on, DER would need a leading zero byte to keep the
// integer positive.
Bytes integer_small(std::uint8_t v) { return {0x02, 0x01, v}; }
Bytes explicit0(ByteView inner) { return der_write_tlv(0xA0, inner); }

// Reads an unencrypted PKCS#8 structure and returns null when it does not parse or OpenSSL cannot
// turn it into a key.
KeyPtr load_private_key(ByteView pkcs8) {
    const unsigned char* p = pkcs8.data();
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.size())));
    if (!info) return nullptr;
    return KeyPtr(EVP_PKCS82PKEY(info.get()));
}

bool is_p256(EVP_PKEY* key) {
    char name[64] = {};
    std::size_t len = 0;
    if (EVP_PKEY_get_group_name(key, name, sizeof name, &len) != 1) return false;
    const std::string_view n(name, len);
    // OpenSSL knows this curve under both names, and which one is reported can depend on where the
    // key comes from.
    return n == "prime256v1" || n == "P-256";
}

// The first EVP_DigestSign call gives the largest possible size, the second the real one. A P-256
// signature is DER and varies in length: up to 72 bytes are reserved and often 70 or 71 used, so
// without the final resize stray zeros would end up inside the OCTET STRING. For RSA keys the
// padding is left at OpenSSL's default, PKCS#1 v1.5, which is what the RSA identifier announces.
std::optional<Bytes> sign_sha256(EVP_PKEY* key, ByteView data) {
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) return std::nullopt;
    std::size_t len = 0;
    if (EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1) return std::nullopt;
    Bytes sig(len);
    if (EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()) != 1) return std::nullopt;
    sig.resize(len);
    return sig;
}

// Takes a whole SubjectPublicKeyInfo, not a bare RSA key. Encryption fails if plain is longer than
// the modulus size less 11 bytes; the 32-byte content key is far below that.
std::optional<Bytes> rsa_encrypt_pkcs1(ByteView spki, ByteView plain) {
    const unsigned char* p = spki.data();
    KeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, PctxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return std::nullopt;
    std::size_t len = 0;
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &len, plain.data(), plain.size()) != 1) return std::nullopt;
    Bytes out(len);
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &len, plain.data(), plain.size()) != 1) return std::nullopt;
    out.resize(len);
    return out;
}

// An element's identifier and length octets, for content written after them.
Bytes der_header(std::uint8_t tag, std::size_t n) {
    Bytes h{tag};
    // Lengths under 0x80 take one byte. Longer ones take 0x80 plus the count of length bytes, then
    // the length in big-endian order: n = 300 gives 82 01 2C after the tag.
    if (n < 0x80) {
        h.push_back(static_cast<std::uint8_t>(n));
        return h;
    }
    const std::size_t len_bytes = n < 0x100 ? 1 : n < 0x10000 ? 2 : n < 0x1000000 ? 3 : 4;
    h.push_back(static_cast<std::uint8_t>(0x80 + len_bytes));
    for (std::size_t i = len_bytes; i-- > 0;) h.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    return h;
}

// AES-256-CBC with PKCS#7 padding straight into `out` from `at` on; the
// caller sized it for a whole extra block.
bool aes256_cbc_into(ByteView key, ByteView iv, ByteView plain, Bytes& out, std::size_t at) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) != 1) return false;
    int n = 0;
    int m = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data() + at, &n, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + at + n, &m) != 1)
        return false;
    // The DER lengths in front of `at` are already fixed, so the ciphertext must end exactly at
    // the end of the buffer; a shorter or longer result would make the structure unreadable.
    return at + static_cast<std::size_t>(n + m) == out.size();
}

}  // namespace

std::string_view smime_wrap_error_text(SmimeWrapError e) {
    switch (e) {
        case SmimeWrapError::UnusableRecipient: return "certificat de destinataire inutilisable";
        case SmimeWrapError::NoRecipient: return "aucun destinataire";
        case SmimeWrapError::UnusableSigningKey: return "clé de signature inutilisable";
        case SmimeWrapError::NoRandomness: return "aléa indisponible";
    }
    return "aléa indisponible";
}

// An attribute is a SEQUENCE of its type and a SET of values; value must be one complete DER
// element, and it becomes the only member of that SET.
std::vector<std::uint8_t> cms_attribute(std::string_view type_oid, ByteView value) {
    return der_write_sequence({oid(type_oid), der_write_set_of({Bytes(value.begin(), value.end())})});
}

// CMS wants UTCTime for the years 1950 to 2049, which its two-digit year can express, and
// GeneralizedTime for others. 1700000000 becomes "231114221320Z" under tag 0x17, while the first
// second of 2050 becomes "20500101000000Z" under 0x18.
std::vector<std::uint8_t> cms_signing_time(std::int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    const int year = tm.tm_year + 1900;
    const bool utc = year >= 1950 && year <= 2049;
    char text[32] = {};
    const std::size_t n = std::strftime(text, sizeof text, utc ? "%y%m%d%H%M%SZ" : "%Y%m%d%H%M%SZ", &tm);
    return der_write_tlv(utc ? 0x17 : 0x18, ByteView(reinterpret_cast<const std::uint8_t*>(text), n));
}

// Hashes content exactly as given, so line endings must already be canonical. The content itself
// is not put into the result.
SmimeBuilt<std::vector<std::uint8_t>> cms_build_signed_data(ByteView content, const storage::SmimeIdentity& signer,
                                                            std::int64_t signing_time) {
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(content.data(), content.size(), digest);
    return cms_build_signed_data_for_digest(ByteView(digest, sizeof digest), signer, signing_time);
}

// sha256 must be the 32-byte digest of the canonical content; it goes into the messageDigest
// attribute as it is. The private key signs the encoded attributes, not the content, and thereby
// covers the digest, the signing time and the capabilities together.
SmimeBuilt<std::vector<std::uint8_t>> cms_build_signed_data_for_digest(ByteView sha256,
                                                                       const storage::SmimeIdentity& signer,
                                                                       std::int64_t signing_time) {
    auto cert = der_parse_certificate(signer.cert);
    if (!cert) return SmimeWrapError::UnusableSigningKey;

    // Listed in order of preference, AES-256 before AES-128, for correspondents who will encrypt
    // replies.
    const Bytes capabilities = der_write_sequence({algorithm(kAes256Cbc), algorithm(kAes128Cbc)});
    Bytes signed_attrs = der_write_set_of({
        cms_attribute(kContentType, oid(kData)),
        cms_attribute(kSigningTime, cms_signing_time(signing_time)),
        cms_attribute(kMessageDigest, octets(sha256)),
        cms_attribute(kSmimeCapabilities, capabilities),
    });

    KeyPtr key = load_private_key(signer.key_pkcs8.bytes());
    if (!key) return SmimeWrapError::UnusableSigningKey;
    Bytes signature_algorithm;
    // The certificate and the private key must agree on the kind of key, and an EC key must be on
    // P-256 in both. Other combinations are refused before anything is signed.
    if (cert->key_algorithm == kRsa && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA) {
        signature_algorithm = algorithm_with_null(kRsa);
    } else if (cert->key_algorithm == kEcPublicKey && cert->key_parameters == kP256 &&
               EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC && is_p256(key.get())) {
        signature_algorithm = algorithm(kEcdsaSha256);
    } else {
        return SmimeWrapError::UnusableSigningKey;
    }
    auto signature = sign_sha256(key.get(), signed_attrs);
    if (!signature) return SmimeWrapError::UnusableSigningKey;

    // The signature is made over the attributes with the SET OF tag 0x31, but inside SignerInfo
    // they stand under the implicit [0] tag. Swapping this byte before signing would give a
    // signature that no verifier accepts.
    signed_attrs[0] = 0xA0;
    // Version 1 goes with a signer named by issuer and serial number.
    const Bytes signer_info = der_write_sequence({
        integer_small(1),
        cms_issuer_and_serial(*cert),
        algorithm(kSha256),
        signed_attrs,
        signature_algorithm,
        octets(*signature),
    });
    // The content info holds the type OID alone, which marks the signature as detached. The
    // certificates field is an implicitly tagged SET, so with a single certificate the [0] tag
    // around its DER is already the right encoding.
    const Bytes signed_data = der_write_sequence({
        integer_small(1),
        der_write_set_of({algorithm(kSha256)}),
        der_write_sequence({oid(kData)}),
        explicit0(cert->der),
        der_write_set_of({signer_info}),
    });
    return der_write_sequence({oid(kSignedDataOid), explicit0(signed_data)});
}

// The 36 characters of a UUID lose their 4 hyphens, leaving 32 hex digits.
std::optional<std::string> random_boundary_hex() {
    auto uuid = new_uuid_v4();
    if (!uuid.ok()) return std::nullopt;
    std::string out;
    for (char c : *uuid)
        if (c != '-') out += c;
    return out;
}

// Ends right after the first delimiter line, so the signed entity, which starts with its own
// headers, must follow with nothing in between.
std::string smime_signed_head(std::string_view boundary) {
    const std::string b(boundary);
    return "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; micalg=sha-256;\r\n"
           " boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n";
}

// The leading CRLF belongs to the delimiter, not to the signed part, and is therefore left out of
// the digest. The closing delimiter follows the base64 text directly and relies on that text
// ending in a line break.
std::string smime_signed_tail(std::string_view boundary, ByteView signed_data) {
    const std::string b(boundary);
    return "\r\n--" + b +
           "\r\nContent-Type: application/pkcs7-signature; name=\"smime.p7s\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"smime.p7s\"\r\n\r\n" +
           base64_mime_lines(signed_data) + "--" + b + "--\r\n";
}

SmimeBuilt<std::vector<std::uint8_t>> smime_sign_mime(ByteView entity, const storage::SmimeIdentity& signer,
                                                      std::int64_t now) {
    // The canonical copy is both hashed and sent. Emitting the caller's entity instead would break
    // the signature whenever its line endings had been changed.
    const Bytes canonical = crlf_canonicalize(entity);
    auto cms = cms_build_signed_data(canonical, signer, now);
    if (auto* e = std::get_if<SmimeWrapError>(&cms)) return *e;
    auto hex = random_boundary_hex();
    if (!hex) return SmimeWrapError::NoRandomness;
    // The 18-character prefix and 32 hex digits make 50 characters, within the 70 that MIME
    // allows. The random part is what keeps the boundary from turning up inside the entity.
    const std::string b = "----corvane-signe-" + *hex;
    const std::string head = smime_signed_head(b);
    const std::string tail = smime_signed_tail(b, std::get<Bytes>(cms));
    Bytes out;
    out.reserve(head.size() + canonical.size() + tail.size());
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), canonical.begin(), canonical.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// content_size is the plaintext size before padding. The key and IV are fresh for each frame and
// shared by its recipients, each of whom gets the key wrapped with their own RSA key. One unusable
// certificate fails the whole call, so no recipient is dropped silently.
SmimeBuilt<EnvelopedFrame> cms_enveloped_frame(std::size_t content_size,
                                               std::span<const std::vector<std::uint8_t>> certificates) {
    if (certificates.empty()) return SmimeWrapError::NoRecipient;
    auto key = secure_random_bytes(32);
    if (!key.ok()) return SmimeWrapError::NoRandomness;
    auto iv = secure_random_bytes(16);
    if (!iv.ok()) return SmimeWrapError::NoRandomness;

    std::vector<Bytes> infos;
    infos.reserve(certificates.size());
    for (const auto& der : certificates) {
        auto cert = der_parse_certificate(der);
        if (!cert || cert->key_algorithm != kRsa) return SmimeWrapError::UnusableRecipient;
        auto wrapped = rsa_encrypt_pkcs1(cert->spki_der, key->bytes());
        if (!wrapped) return SmimeWrapError::UnusableRecipient;
        infos.push_back(der_write_sequence({
            der_integer_zero(),
            cms_issuer_and_serial(*cert),
            algorithm_with_null(kRsa),
            octets(*wrapped),
        }));
    }
    // The lengths of every enclosing element follow from the ciphertext's,
    // so the prefix can be written before any of it is made.
    const std::size_t ct_len = (content_size / 16 + 1) * 16;
    // Padding adds 1 to 16 bytes, so sizes 0, 16 and 100 give ciphertexts of 16, 32 and 112. The
    // IV travels as the cipher's parameter, and the primitive [0] header announces ct_len bytes
    // that are not there yet. For 1000 bytes of content, ct_len is 1008 and that header is 80 82
    // 03 F0.
    const Bytes eci_prefix = [&] {
        Bytes p = oid(kData);
        const Bytes alg = der_write_sequence({oid(kAes256Cbc), octets(iv->bytes())});
        p.insert(p.end(), alg.begin(), alg.end());
        const Bytes h = der_header(0x80, ct_len);
        p.insert(p.end(), h.begin(), h.end());
        return p;
    }();
    // Lengths are worked out from the inside outwards, each counting the ciphertext still to come.
    // In the 1000-byte case the prefix is 46 bytes, eci_len is 1054 and the header is 30 82 04 1E.
    const std::size_t eci_len = eci_prefix.size() + ct_len;
    const Bytes eci_header = der_header(0x30, eci_len);
    Bytes env_prefix = der_integer_zero();
    const Bytes set = der_write_set_of(std::move(infos));
    env_prefix.insert(env_prefix.end(), set.begin(), set.end());
    const std::size_t env_len = env_prefix.size() + eci_header.size() + eci_len;
    const Bytes env_header = der_header(0x30, env_len);
    // The [0] wrapper is explicit, so its length includes the header of the SEQUENCE inside it as
    // well as that SEQUENCE's content.
    const Bytes explicit_header = der_header(0xA0, env_header.size() + env_len);
    const Bytes type = oid(kEnvelopedDataOid);
    const std::size_t outer_len = type.size() + explicit_header.size() + env_header.size() + env_len;
    EnvelopedFrame frame;
    frame.der_prefix = der_header(0x30, outer_len);
    // Written from the outside in, the reverse of the order of calculation. The ciphertext must
    // come directly after eci_prefix, and nothing follows it.
    for (const Bytes* part : std::initializer_list<const Bytes*>{&type, &explicit_header, &env_header, &env_prefix,
                                                                 &eci_header, &eci_prefix})
        frame.der_prefix.insert(frame.der_prefix.end(), part->begin(), part->end());
    // Moved out only now, since the wrapped keys and the cipher parameter above were made from
    // them. The content must be encrypted with exactly this pair.
    frame.key = std::move(*key);
    frame.iv = std::move(*iv);
    frame.ciphertext_size = ct_len;
    return frame;
}

SmimeBuilt<std::vector<std::uint8_t>> smime_encrypt_mime(ByteView entity,
                                                         std::span<const std::vector<std::uint8_t>> certificates) {
    auto built = cms_enveloped_frame(entity.size(), certificates);
    if (auto* e = std::get_if<SmimeWrapError>(&built)) return *e;
    const EnvelopedFrame& frame = std::get<EnvelopedFrame>(built);
    // One buffer for the whole structure, the ciphertext written in place.
    Bytes out;
    // Reserving the final size first means the resize below neither reallocates nor moves the
    // prefix.
    out.reserve(frame.der_prefix.size() + frame.ciphertext_size);
    out.assign(frame.der_prefix.begin(), frame.der_prefix.end());
    const std::size_t at = out.size();
    out.resize(at + frame.ciphertext_size);
    if (!aes256_cbc_into(frame.key.bytes(), frame.iv.bytes(), entity, out, at)) return SmimeWrapError::UnusableRecipient;
    return out;
}

}  // namespace velta::mail
