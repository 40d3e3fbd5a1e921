/*
 * Builds real DER certificates with OpenSSL, so tests can vary addresses, key type, key usage and
 * dates without fixture files. A CertSpec holds the wishes, and make_cert turns it into bytes
 * signed with a key that test_key shares across the whole process.
 */
#pragma once
// Self-signed certificates made on the spot for the certificate-store tests.

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velta::storage::testing {

// The defaults describe an RSA certificate with no extensions. Tests fill it with designated
// initializers, which must follow the declaration order.
struct CertSpec {
    std::vector<std::string> sans;           // rfc822 names
    std::optional<std::string> subject_email;
    bool rsa = true;
    std::optional<std::string> key_usage;    // e.g. "digitalSignature,keyEncipherment"
    std::int64_t not_before = 1'600'000'000;
    std::int64_t not_after = 1'900'000'000;
    long serial = 1;
};

// The first call generates both keys, whichever is asked for; later calls reuse them. Callers must
// not free the result.
inline EVP_PKEY* test_key(bool rsa) {
    static EVP_PKEY* rsa_key = EVP_RSA_gen(2048);
    static EVP_PKEY* ec_key = EVP_EC_gen("P-256");
    return rsa ? rsa_key : ec_key;
}

inline std::vector<std::uint8_t> make_cert(const CertSpec& s) {
    X509* x = X509_new();
    // The field counts from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), s.serial);
    ASN1_TIME_set(X509_getm_notBefore(x), static_cast<time_t>(s.not_before));
    ASN1_TIME_set(X509_getm_notAfter(x), static_cast<time_t>(s.not_after));
    EVP_PKEY* key = test_key(s.rsa);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    if (s.subject_email)
        X509_NAME_add_entry_by_NID(name, NID_pkcs9_emailAddress, MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(s.subject_email->c_str()), -1, -1, 0);
    // Copies the name as it stands, so the subject must be complete by now.
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    auto add = [&](int nid, const std::string& value) {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        X509_add_ext(x, e, -1);
        X509_EXTENSION_free(e);
    };
    if (!s.sans.empty()) {
        std::string v;
        // Two addresses a and b become "email:a,email:b".
        for (const auto& a : s.sans) v += (v.empty() ? "email:" : ",email:") + a;
        add(NID_subject_alt_name, v);
    }
    if (s.key_usage) add(NID_key_usage, *s.key_usage);
    // The signature covers all the fields above, so it comes last.
    X509_sign(x, key, EVP_sha256());
    unsigned char* out = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free after
    // copying.
    int n = i2d_X509(x, &out);
    std::vector<std::uint8_t> der(out, out + n);
    OPENSSL_free(out);
    X509_free(x);
    return der;
}

}  // namespace velta::storage::testing
