/*
 * Imports one RSA identity, a private key with its certificate, from a password-protected PKCS#12
 * file. pkcs12_import unwraps the outer structure, checks the MAC if there is one, and only then
 * lets read_auth_safe decrypt the parts and collect keys and certificates into two shared lists. A
 * key is paired with a certificate by comparing RSA moduli, not by the attributes stored in the
 * file. The first key with a matching certificate decides the result, either as the identity or as
 * a refusal over its size.
 */
#include "mail/security/pkcs12/pkcs12_import.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/x509.h>

#include "mail/security/cms/encrypted_content.h"
#include "mail/security/der/der_oid.h"
#include "mail/security/pkcs12/pkcs12_decrypt.h"
#include "mail/security/pkcs12/pkcs12_kdf.h"

namespace velta::mail {

namespace {

constexpr std::string_view kData = "1.2.840.113549.1.7.1";
constexpr std::string_view kEncryptedData = "1.2.840.113549.1.7.6";
constexpr std::string_view kKeyBag = "1.2.840.113549.1.12.10.1.1";
constexpr std::string_view kShroudedKeyBag = "1.2.840.113549.1.12.10.1.2";
constexpr std::string_view kCertBag = "1.2.840.113549.1.12.10.1.3";
constexpr std::string_view kX509Certificate = "1.2.840.113549.1.9.22.1";
// This OID and the three non-RSA key OIDs below are known only so that a refusal can name them.
constexpr std::string_view kPbmac1 = "1.2.840.113549.1.5.14";
constexpr std::string_view kRsa = "1.2.840.113549.1.1.1";
constexpr std::string_view kEc = "1.2.840.10045.2.1";
constexpr std::string_view kEd25519 = "1.3.101.112";
constexpr std::string_view kX25519 = "1.3.101.110";

using Certs = std::vector<std::vector<std::uint8_t>>;

// DER puts a 00 before an INTEGER whose top bit is set, so 00 C1 ... and C1 ... are the same
// number. Stripping makes moduli comparable byte by byte; zero becomes an empty view.
ByteView strip_zeros(ByteView b) {
    while (!b.empty() && b[0] == 0) b = b.subspan(1);
    return b;
}

// Any other digest gives none, which the caller reports as unsupported with its OID.
std::optional<HashId> mac_hash(std::string_view oid) {
    if (oid == "1.3.14.3.2.26") return HashId::Sha1;
    if (oid == "2.16.840.1.101.3.4.2.1") return HashId::Sha256;
    if (oid == "2.16.840.1.101.3.4.2.2") return HashId::Sha384;
    if (oid == "2.16.840.1.101.3.4.2.3") return HashId::Sha512;
    return std::nullopt;
}

const EVP_MD* md_of(HashId h) {
    switch (h) {
        case HashId::Sha1: return EVP_sha1();
        case HashId::Sha256: return EVP_sha256();
        case HashId::Sha384: return EVP_sha384();
        case HashId::Sha512: return EVP_sha512();
    }
    return EVP_sha1();
}

// Walks the content parts in file order and appends to both lists. Parts may be plain or
// encrypted, and each encrypted one has its own algorithm, salt and count. After an error the
// lists may hold entries from earlier parts, so the caller must not use them.
std::optional<Pkcs12Error> read_auth_safe(ByteView auth_safe, std::string_view password, std::vector<SecretBytes>& keys,
                                          Certs& certs) {
    auto outer = der_read_element(auth_safe, 0);
    if (!outer) return Pkcs12Error::unreadable();
    ByteView c = outer->content;
    while (true) {
        auto info = der_next(c);
        if (info.step == DerStep::End) return std::nullopt;
        if (info.step == DerStep::Malformed) return Pkcs12Error::unreadable();
        ByteView in = info.element.content;
        auto type = der_expect(in, 0x06);
        if (!type) return Pkcs12Error::unreadable();
        const std::string t = der_oid_to_string(type->content);
        if (t == kData) {
            // 0xA0 is the explicit [0] wrapper around the content of a part.
            auto wrapped = der_expect(in, 0xA0);
            if (!wrapped) return Pkcs12Error::unreadable();
            auto octets = pkcs12_content_octets(wrapped->content);
            if (std::holds_alternative<Pkcs12Error>(octets)) return Pkcs12Error::unreadable();
            if (auto e = pkcs12_read_safe_contents(std::get<0>(octets), password, keys, certs)) return e;
        } else if (t == kEncryptedData) {
            auto wrapped = der_expect(in, 0xA0);
            if (!wrapped) return Pkcs12Error::unreadable();
            ByteView w = wrapped->content;
            auto ed = der_expect(w, 0x30);
            if (!ed) return Pkcs12Error::unreadable();
            ByteView e = ed->content;
            // The version has to be present, but its value is not looked at.
            if (!der_expect(e, 0x02)) return Pkcs12Error::unreadable();
            auto eci = der_expect(e, 0x30);
            if (!eci) return Pkcs12Error::unreadable();
            ByteView ec = eci->content;
            // The inner content type is required and passed over; the plaintext is read as bags
            // whatever it says.
            if (!der_expect(ec, 0x06)) return Pkcs12Error::unreadable();
            auto alg = der_expect(ec, 0x30);
            if (!alg) return Pkcs12Error::unreadable();
            auto enc = der_next(ec);
            if (enc.step != DerStep::Element) return Pkcs12Error::unreadable();
            // The ciphertext has an implicit [0] tag in place of the OCTET STRING tag, so it needs
            // its own reader.
            auto ciphertext = der_implicit_octets(enc.element);
            if (!ciphertext) return Pkcs12Error::unreadable();
            auto plain = pkcs12_decrypt(alg->content, *ciphertext, password);
            if (auto* err = std::get_if<Pkcs12Error>(&plain)) return *err;
            if (auto err = pkcs12_read_safe_contents(std::get<SecretBytes>(plain).bytes(), password, keys, certs))
                return err;
        }
        // Other content types (enveloped data) are passed over.
    }
}

std::string rsa_size_detail(std::size_t bits) { return "RSA " + std::to_string(bits) + " bits"; }

// Last check before a key is accepted: OpenSSL must be able to parse it, and it must be RSA with
// 2048 to 8192 bits.
bool rsa_private_key_loads(ByteView pkcs8) {
    // d2i_AutoPrivateKey moves the pointer it is given, hence the local copy.
    const unsigned char* p = pkcs8.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.size()));
    if (!key) return false;
    const int bits = EVP_PKEY_get_bits(key);
    const bool ok = EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && bits >= 2048 && bits <= 8192;
    EVP_PKEY_free(key);
    return ok;
}

}  // namespace

// Takes the content of a [0] wrapper and returns the octets inside as an owned copy, so the result
// does not depend on the lifetime of `run`.
std::variant<std::vector<std::uint8_t>, Pkcs12Error> pkcs12_content_octets(ByteView run) {
    auto e = der_read_element(run, 0);
    if (!e) return Pkcs12Error::unreadable();
    auto bytes = der_octet_string_bytes(*e);
    if (!bytes) return Pkcs12Error::unreadable();
    return std::move(*bytes);
}

// Returns none when the MAC matches. An error means a damaged structure, an unsupported digest, a
// refused count or a wrong password.
std::optional<Pkcs12Error> pkcs12_verify_mac(ByteView mac_data, ByteView auth_safe, std::string_view password) {
    ByteView c = mac_data;
    auto digest_info = der_expect(c, 0x30);
    if (!digest_info || der_at_end(c)) return Pkcs12Error::unreadable();
    auto salt = der_expect(c, 0x04);
    if (!salt) return Pkcs12Error::unreadable();
    // PKCS#12 gives the count a default of 1, so a file may leave it out.
    std::uint64_t count = 1;
    if (!der_at_end(c)) {
        auto n = der_expect(c, 0x02);
        if (!n || n->content.size() > 8) return Pkcs12Error::unreadable();
        count = 0;
        for (std::uint8_t b : n->content) count = (count << 8) | b;
        // Checked before the derivation below, which would otherwise run for as long as the file
        // demands.
        if (count < 1 || count > kPkcs12MaxIterations) return Pkcs12Error::iterations(count);
    }
    ByteView d = digest_info->content;
    auto alg = der_expect(d, 0x30);
    if (!alg) return Pkcs12Error::unreadable();
    auto stored = der_expect(d, 0x04);
    if (!stored) return Pkcs12Error::unreadable();
    ByteView a = alg->content;
    auto oid = der_expect(a, 0x06);
    if (!oid) return Pkcs12Error::unreadable();
    const std::string text = der_oid_to_string(oid->content);
    // PBMAC1 takes its key derivation from its own parameters, so the steps below would not fit
    // it.
    if (text == kPbmac1) return Pkcs12Error::unsupported("PBMAC1");
    auto hash = mac_hash(text);
    if (!hash) return Pkcs12Error::unsupported(text);

    const std::size_t u = hash_output_size(*hash);
    std::vector<SecretBytes> candidates;
    candidates.push_back(pkcs12_bmp_password(password));
    if (password.empty()) candidates.emplace_back();  // some writers MAC the empty password without its terminator
    for (const auto& candidate : candidates) {
        // The MAC key is as long as the digest, for instance 32 bytes with SHA-256.
        SecretBytes key = pkcs12_kdf(*hash, candidate.bytes(), salt->content, 3, count, u);
        std::uint8_t mac[EVP_MAX_MD_SIZE];
        unsigned int mac_len = 0;
        // The MAC covers the octets inside the authSafe OCTET STRING without their DER header, so
        // the caller must pass the unwrapped bytes.
        HMAC(md_of(*hash), key.bytes().data(), static_cast<int>(key.size()), auth_safe.data(), auth_safe.size(), mac,
             &mac_len);
        // The length is compared first, so that CRYPTO_memcmp never reads past a shorter stored
        // digest. CRYPTO_memcmp itself takes the same time wherever the bytes differ.
        const bool match = stored->content.size() == u && mac_len == u && CRYPTO_memcmp(mac, stored->content.data(), u) == 0;
        // Runs before the return, so the computed MAC is wiped on a match as well; a plain memset
        // could be optimised away.
        OPENSSL_cleanse(mac, sizeof mac);
        if (match) return std::nullopt;
    }
    // A file changed after it was written ends here too, since a MAC cannot tell that from a wrong
    // password.
    return Pkcs12Error::wrong_password();
}

// Called for plain and for decrypted parts. Each bag holds a type, a value in [0] and optional
// attributes, which are left unread.
std::optional<Pkcs12Error> pkcs12_read_safe_contents(ByteView safe_contents, std::string_view password,
                                                     std::vector<SecretBytes>& keys, Certs& certificates) {
    auto outer = der_read_element(safe_contents, 0);
    if (!outer) return Pkcs12Error::unreadable();
    ByteView c = outer->content;
    while (true) {
        auto bag = der_next(c);
        if (bag.step == DerStep::End) return std::nullopt;
        // A bag without content is an error, while an empty list of bags simply ends the loop
        // above.
        if (bag.step == DerStep::Malformed || der_at_end(bag.element.content)) return Pkcs12Error::unreadable();
        ByteView b = bag.element.content;
        auto type = der_expect(b, 0x06);
        if (!type) return Pkcs12Error::unreadable();
        auto value = der_expect(b, 0xA0);
        if (!value) return Pkcs12Error::unreadable();
        const std::string t = der_oid_to_string(type->content);
        if (t == kKeyBag) {
            auto key = der_read_element(value->content, 0);
            if (!key) return Pkcs12Error::unreadable();
            // Keeps the raw element with tag and length, because both pkcs8_key_modulus and
            // OpenSSL expect a complete PKCS#8 structure.
            keys.emplace_back(key->raw.data(), key->raw.size());
        } else if (t == kShroudedKeyBag) {
            auto epki = der_read_element(value->content, 0);
            if (!epki) return Pkcs12Error::unreadable();
            ByteView e = epki->content;
            auto alg = der_expect(e, 0x30);
            if (!alg) return Pkcs12Error::unreadable();
            auto data = der_next(e);
            if (data.step != DerStep::Element) return Pkcs12Error::unreadable();
            auto octets = der_octet_string_bytes(data.element);
            if (!octets) return Pkcs12Error::unreadable();
            // A shrouded key has its own encryption, even within a part that was already decrypted
            // with the same password.
            auto plain = pkcs12_decrypt(alg->content, *octets, password);
            if (auto* err = std::get_if<Pkcs12Error>(&plain)) return *err;
            // The plaintext is not parsed here; pkcs8_key_modulus decides later whether it is a
            // key.
            keys.push_back(std::move(std::get<SecretBytes>(plain)));
        } else if (t == kCertBag) {
            auto cert_bag = der_read_element(value->content, 0);
            if (!cert_bag) return Pkcs12Error::unreadable();
            ByteView cb = cert_bag->content;
            auto cert_type = der_expect(cb, 0x06);
            if (!cert_type) return Pkcs12Error::unreadable();
            // Other certificate types are skipped without an error, so the rest of the file can
            // still be used.
            if (der_oid_to_string(cert_type->content) != kX509Certificate) continue;
            auto wrapped = der_expect(cb, 0xA0);
            if (!wrapped) return Pkcs12Error::unreadable();
            auto inner = der_read_element(wrapped->content, 0);
            if (!inner) return Pkcs12Error::unreadable();
            auto bytes = der_octet_string_bytes(*inner);
            if (!bytes) return Pkcs12Error::unreadable();
            certificates.push_back(std::move(*bytes));
        }
        // CRL, secret and nested bags are passed over.
    }
}

// Returns the modulus without leading zeros, the form certificate_with_rsa_modulus compares with.
// The fields come in the order version, algorithm, then an OCTET STRING around the RSA key.
std::variant<std::vector<std::uint8_t>, Pkcs12Error> pkcs8_key_modulus(ByteView pkcs8) {
    auto outer = der_read_element(pkcs8, 0);
    // Padding alone does not prove the password: random plaintext ends in 01 about once in 256
    // times and passes. Bytes that do not even start like a key are therefore reported as a wrong
    // password rather than as a damaged file.
    if (!outer || der_at_end(outer->content)) return Pkcs12Error::wrong_password();
    ByteView c = outer->content;
    if (!der_expect(c, 0x02)) return Pkcs12Error::wrong_password();  // what a wrong password leaves behind
    auto alg = der_expect(c, 0x30);
    if (!alg) return Pkcs12Error::unreadable();
    ByteView a = alg->content;
    auto oid = der_expect(a, 0x06);
    if (!oid) return Pkcs12Error::unreadable();
    const std::string t = der_oid_to_string(oid->content);
    if (t != kRsa) {
        if (t == kEd25519 || t == kX25519) return Pkcs12Error::rsa_only("Ed25519/X25519");
        if (t == kEc) return Pkcs12Error::rsa_only("ECDSA/ECDH");
        return Pkcs12Error::rsa_only(t);
    }
    auto octets = der_expect(c, 0x04);
    if (!octets) return Pkcs12Error::unreadable();
    auto rsa = der_read_element(octets->content, 0);
    if (!rsa) return Pkcs12Error::unreadable();
    ByteView r = rsa->content;
    // The RSA key has a version of its own before the modulus; without this step the version would
    // be taken for the modulus.
    if (!der_expect(r, 0x02)) return Pkcs12Error::unreadable();
    auto modulus = der_expect(r, 0x02);
    if (!modulus) return Pkcs12Error::unreadable();
    const ByteView m = strip_zeros(modulus->content);
    return std::vector<std::uint8_t>(m.begin(), m.end());
}

// Returns the index of the first match. A certificate that cannot be read or has no RSA key is
// skipped, so one odd entry does not spoil the import.
std::optional<std::size_t> certificate_with_rsa_modulus(const Certs& certificates, ByteView modulus) {
    for (std::size_t i = 0; i < certificates.size(); ++i) {
        auto cert = der_read_element(certificates[i], 0);
        if (!cert) continue;
        ByteView cc = cert->content;
        auto tbs = der_expect(cc, 0x30);
        if (!tbs) continue;
        ByteView t = tbs->content;
        // The version is optional, and version 1 certificates leave it out. When its [0] tag is
        // there, der_next steps over it, so that the count below starts at the serial number.
        if (!t.empty() && t[0] == 0xA0 && der_next(t).step != DerStep::Element) continue;
        bool ok = true;
        // Steps over serial number, signature algorithm, issuer, validity and subject; the public
        // key comes next, so data must remain after each step.
        for (int k = 0; k < 5 && ok; ++k) ok = der_next(t).step == DerStep::Element && !der_at_end(t);
        if (!ok) continue;
        auto spki = der_expect(t, 0x30);
        if (!spki) continue;
        ByteView s = spki->content;
        auto alg = der_expect(s, 0x30);
        if (!alg) continue;
        ByteView a = alg->content;
        auto oid = der_expect(a, 0x06);
        if (!oid || der_oid_to_string(oid->content) != kRsa) continue;
        auto bits = der_expect(s, 0x03);
        if (!bits || bits->content.empty()) continue;
        // The first byte of a BIT STRING gives the number of unused bits and is not part of the
        // key.
        auto rsa = der_read_element(bits->content.subspan(1), 0);
        if (!rsa) continue;
        ByteView r = rsa->content;
        auto n = der_expect(r, 0x02);
        if (!n) continue;
        const ByteView m = strip_zeros(n->content);
        // With both end iterators given, std::equal also compares the lengths, so a mere prefix
        // does not match.
        if (std::equal(m.begin(), m.end(), modulus.begin(), modulus.end())) return i;
    }
    return std::nullopt;
}

// Every failure comes back as a Pkcs12Error, and key material is returned only on full success.
std::variant<Pkcs12Identity, Pkcs12Error> pkcs12_import(ByteView file, std::string_view password) {
    auto pfx = der_read_element(file, 0);
    if (!pfx || pfx->tag != 0x30 || der_at_end(pfx->content)) return Pkcs12Error::unreadable();
    ByteView c = pfx->content;
    if (!der_expect(c, 0x02) || der_at_end(c)) return Pkcs12Error::unreadable();
    auto auth = der_expect(c, 0x30);
    if (!auth) return Pkcs12Error::unreadable();
    ByteView a = auth->content;
    auto type = der_expect(a, 0x06);
    if (!type) return Pkcs12Error::unreadable();
    // Any other type, such as signed data, would protect the file with a key pair instead of a
    // password.
    if (der_oid_to_string(type->content) != kData) return Pkcs12Error::unsupported("authSafe");
    auto wrapped = der_expect(a, 0xA0);
    if (!wrapped) return Pkcs12Error::unreadable();
    auto auth_safe = pkcs12_content_octets(wrapped->content);
    if (std::holds_alternative<Pkcs12Error>(auth_safe)) return Pkcs12Error::unreadable();
    const auto& octets = std::get<0>(auth_safe);

    // The MAC is optional. Without it, a wrong password shows only when a part or a key fails to
    // decrypt or parse.
    if (!der_at_end(c)) {
        auto mac = der_next(c);
        if (mac.step != DerStep::Element) return Pkcs12Error::unreadable();
        // Comes before read_auth_safe, so a wrong password is found before any bag is decrypted.
        if (auto e = pkcs12_verify_mac(mac.element.content, octets, password)) return *e;
    }

    std::vector<SecretBytes> keys;
    Certs certs;
    if (auto e = read_auth_safe(octets, password, keys, certs)) return *e;

    std::optional<Pkcs12Error> remembered;
    for (const auto& key : keys) {
        auto modulus = pkcs8_key_modulus(key.bytes());
        if (auto* e = std::get_if<Pkcs12Error>(&modulus)) {
            // Keeps the first key error but goes on, because a later key may fit. With an
            // elliptic-curve key first and a usable RSA key second, the import still succeeds.
            if (!remembered) remembered = *e;
            continue;
        }
        const auto& m = std::get<0>(modulus);
        auto cert = certificate_with_rsa_modulus(certs, m);
        // A readable RSA key without its certificate leaves no error behind, so it ends in the
        // last return unless another key failed.
        if (!cert) continue;
        std::size_t bits = m.size() * 8;
        // Takes off the zero bits at the top of the first byte. 256 bytes starting with 3F need
        // two shifts (7E, FC), which gives 2046 bits. The loop ends because strip_zeros left a
        // nonzero first byte; 0x80 stops it at once for an empty modulus.
        for (std::uint8_t b = m.empty() ? 0x80 : m[0]; !(b & 0x80); b = static_cast<std::uint8_t>(b << 1)) --bits;
        if (m.empty()) bits = 0;
        // Final for the whole import: once a key has its certificate, a bad size or failed load is
        // not followed by a try with the next key. The size is reported in both cases.
        if (bits < 2048 || bits > 8192 || !rsa_private_key_loads(key.bytes()))
            return Pkcs12Error::rsa_only(rsa_size_detail(bits));
        // The key is copied because the loop holds it as const, while the certificate can be moved
        // since nothing reads the list afterwards.
        return Pkcs12Identity{SecretBytes(key.bytes().data(), key.size()), std::move(certs[*cert])};
    }
    // A concrete reason, such as an unsupported key type, tells the user more than the general
    // message below.
    if (remembered) return *remembered;
    return Pkcs12Error::no_key_with_certificate();
}

}  // namespace velta::mail
