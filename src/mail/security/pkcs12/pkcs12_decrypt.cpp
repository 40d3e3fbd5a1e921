/*
 * Decrypts a PKCS#12 part under the file's password, with the scheme chosen by the algorithm's
 * OID. pkcs12_decrypt splits OID from parameters and hands over to pbes2 or pkcs12_pbe; both read
 * salt and iteration count, derive the key and decrypt in CBC mode. The DER readers move a view
 * forward element by element, so their calls must follow the order of the fields. Results are the
 * plaintext without padding, or an error that separates damaged structure, unsupported algorithm
 * and wrong password.
 */
#include "mail/security/pkcs12/pkcs12_decrypt.h"

#include <openssl/crypto.h>

#include <vector>

#include "mail/security/cms/content_cipher.h"
#include "mail/security/der/der_oid.h"
#include "mail/security/pkcs12/pkcs12_kdf.h"
#include "mail/security/pkcs12/rc2_cbc.h"

namespace velta::mail {

namespace {

constexpr std::string_view kPbes2 = "1.2.840.113549.1.5.13";
constexpr std::string_view kPbkdf2 = "1.2.840.113549.1.5.12";
constexpr std::string_view kSha3Des = "1.2.840.113549.1.12.1.3";
constexpr std::string_view kSha128Rc2 = "1.2.840.113549.1.12.1.5";
constexpr std::string_view kSha40Rc2 = "1.2.840.113549.1.12.1.6";

std::variant<SecretBytes, Pkcs12Error> pbes2(const DerElement& params, ByteView ciphertext, std::string_view password) {
    if (params.tag != 0x30) return Pkcs12Error::unreadable();
    ByteView p = params.content;
    auto kdf = der_expect(p, 0x30);
    auto scheme = der_expect(p, 0x30);
    if (!kdf || !scheme) return Pkcs12Error::unreadable();

    ByteView k = kdf->content;
    auto kdf_oid = der_expect(k, 0x06);
    if (!kdf_oid) return Pkcs12Error::unreadable();
    const std::string kdf_text = der_oid_to_string(kdf_oid->content);
    if (kdf_text != kPbkdf2) return Pkcs12Error::unsupported(kdf_text);
    auto kparams = der_expect(k, 0x30);
    if (!kparams) return Pkcs12Error::unreadable();
    ByteView kp = kparams->content;
    auto salt = der_expect(kp, 0x04);  // the otherSource choice is not read
    if (!salt) return Pkcs12Error::unreadable();
    auto count_el = der_next(kp);
    if (count_el.step != DerStep::Element) return Pkcs12Error::unreadable();
    // Checks tag and range before any derivation, so a huge count is refused without being run.
    auto count = pkcs12_iterations(count_el.element);
    if (auto* e = std::get_if<Pkcs12Error>(&count)) return *e;
    // PBKDF2 leaves the field out when it means HMAC with SHA-1, so that must be the starting
    // value.
    HashId prf = HashId::Sha1;
    while (true) {
        auto e = der_next(kp);
        if (e.step == DerStep::End) break;
        if (e.step == DerStep::Malformed) return Pkcs12Error::unreadable();
        if (e.element.tag != 0x30) continue;  // keyLength: the scheme alone fixes the length
        ByteView a = e.element.content;
        auto prf_oid = der_expect(a, 0x06);
        if (!prf_oid) return Pkcs12Error::unreadable();
        const std::string prf_text = der_oid_to_string(prf_oid->content);
        auto id = pbes2_prf_from_oid(prf_text);
        if (!id) return Pkcs12Error::unsupported(prf_text);
        prf = *id;
    }

    ByteView s = scheme->content;
    auto scheme_oid = der_expect(s, 0x06);
    // In the supported CBC schemes the parameter is the IV itself, as an OCTET STRING.
    auto iv = scheme_oid ? der_expect(s, 0x04) : std::nullopt;
    if (!scheme_oid || !iv) return Pkcs12Error::unreadable();
    const std::string scheme_text = der_oid_to_string(scheme_oid->content);
    auto key_len = cms_cbc_key_length(scheme_text);
    if (!key_len) return Pkcs12Error::unsupported(scheme_text);

    std::vector<std::uint8_t> key(*key_len);
    const auto* pw = reinterpret_cast<const std::uint8_t*>(password.data());
    // PBES2 takes the password bytes as they are; the older schemes below need the BMP form with
    // its terminator.
    pbkdf2_hmac(prf, ByteView(pw, password.size()), salt->content, std::get<std::uint32_t>(count), key);
    // Moves the derived key out of the plain vector into the secret buffer before it is used.
    SecretBytes owned_key(std::move(key));
    auto plain = cms_cbc_decrypt(scheme_text, owned_key.bytes(), iv->content, ciphertext);
    // Failed decryption is the usual sign of a wrong key, because the padding then does not fit,
    // so it is reported as a wrong password.
    if (!plain) return Pkcs12Error::wrong_password();
    return std::move(*plain);
}

std::variant<SecretBytes, Pkcs12Error> pkcs12_pbe(std::string_view oid, const DerElement& params, ByteView ciphertext,
                                                  std::string_view password) {
    ByteView p = params.content;
    auto salt = der_expect(p, 0x04);
    auto count_el = salt ? der_expect(p, 0x02) : std::nullopt;
    if (!salt || !count_el || count_el->content.size() > 8) return Pkcs12Error::unreadable();
    auto count = pkcs12_iterations(*count_el);
    if (auto* e = std::get_if<Pkcs12Error>(&count)) return *e;
    // The caller passes one of three OIDs; whatever is not the first two gets the 5 bytes of
    // 40-bit RC2.
    const std::size_t key_len = oid == kSha3Des ? 24 : oid == kSha128Rc2 ? 16 : 5;
    const SecretBytes bmp = pkcs12_bmp_password(password);
    const std::uint32_t n = std::get<std::uint32_t>(count);
    // The number after the salt is the purpose: 1 derives the key, 2 the IV, and pkcs12_verify_mac
    // uses 3 for its key. Mixing them up yields unrelated bytes.
    const SecretBytes key = pkcs12_kdf(HashId::Sha1, bmp.bytes(), salt->content, 1, n, key_len);
    const SecretBytes iv = pkcs12_kdf(HashId::Sha1, bmp.bytes(), salt->content, 2, n, 8);
    // Both ciphers work on 8-byte blocks. Refusing empty input here also matters below, where the
    // last plaintext byte is read.
    if (ciphertext.empty() || ciphertext.size() % 8 != 0) return Pkcs12Error::wrong_password();
    if (oid == kSha3Des) {
        auto plain = cms_cbc_decrypt("1.2.840.113549.3.7", key.bytes(), iv.bytes(), ciphertext);
        if (!plain) return Pkcs12Error::wrong_password();
        return std::move(*plain);
    }
    auto raw = rc2_cbc_decrypt_raw(key.bytes(), iv.bytes(), ciphertext);
    if (!raw) return Pkcs12Error::unsupported(std::string(oid));  // no RC2 on this system
    SecretBytes owned(std::move(*raw));
    const auto b = owned.bytes();
    // The raw RC2 output still has its padding. If 16 bytes end in 03, the last three must all be
    // 03 and 13 bytes remain; a last byte of 08 in a single block leaves an empty result.
    const std::size_t pad = b.back();
    if (pad < 1 || pad > 8) return Pkcs12Error::wrong_password();
    for (std::size_t i = b.size() - pad; i < b.size(); ++i)
        if (b[i] != pad) return Pkcs12Error::wrong_password();
    return SecretBytes(b.data(), b.size() - pad);
}

}  // namespace

std::variant<SecretBytes, Pkcs12Error> pkcs12_decrypt(ByteView algorithm, ByteView ciphertext,
                                                      std::string_view password) {
    ByteView a = algorithm;
    auto oid = der_expect(a, 0x06);
    if (!oid) return Pkcs12Error::unreadable();
    auto params = der_next(a);
    // Parameters are required, since every supported scheme keeps its salt and count there.
    if (params.step != DerStep::Element) return Pkcs12Error::unreadable();
    const std::string text = der_oid_to_string(oid->content);
    if (text == kPbes2) return pbes2(params.element, ciphertext, password);
    if (text == kSha3Des || text == kSha128Rc2 || text == kSha40Rc2)
        return pkcs12_pbe(text, params.element, ciphertext, password);
    return Pkcs12Error::unsupported(text);
}

std::variant<std::uint32_t, Pkcs12Error> pkcs12_iterations(const DerElement& element) {
    if (element.tag != 0x02 || element.content.size() > 8) return Pkcs12Error::unreadable();
    std::uint64_t v = 0;
    // Eight bytes just fit the 64-bit value. 08 00 becomes 8 * 256 + 0 = 2048; empty content stays
    // 0 and is refused below.
    for (std::uint8_t b : element.content) v = (v << 8) | b;
    if (v < 1 || v > kPkcs12MaxIterations) return Pkcs12Error::iterations(v);
    return static_cast<std::uint32_t>(v);
}

}  // namespace velta::mail
