/*
 * Builds throwaway EC certificates with OpenSSL and hands them out as PEM text. make_all creates
 * the CA first, because the leaves signed by it need its certificate and key. Each certificate
 * then goes through pair_of, which turns the OpenSSL objects into strings and frees them.
 * test_certs keeps the result, so later calls in the process see the same keys.
 */
#include "support/test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace velta::test {

namespace {

EVP_PKEY* new_key() {
    EVP_PKEY* k = EVP_EC_gen("P-256");
    if (!k) throw std::runtime_error("EC key generation failed");
    return k;
}

std::string pem_of(X509* cert) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    // The pointer leads into the BIO's own buffer and the text has no terminating zero, so it is
    // copied by length before the BIO is freed.
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
}

std::string pem_of(EVP_PKEY* key) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(b);
    return out;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // "hash" reads the public key of `cert` and "keyid" the issuer's subject key identifier
    // through this context, so both must be in place before the extension is made.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("bad certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Signs `key`'s certificate with `issuer_key` (itself when `issuer` is null).
X509* make_cert(EVP_PKEY* key, const char* cn, const char* san, bool is_ca, X509* issuer,
                EVP_PKEY* issuer_key, long not_before_days, long not_after_days, long serial) {
    X509* cert = X509_new();
    // The field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), not_before_days * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), not_after_days * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509* signer = issuer ? issuer : cert;
    // The subject must be filled in by now, since a self-signed certificate copies its own as
    // issuer.
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    if (is_ca) {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_ext(cert, signer, NID_subject_key_identifier, "hash");
    } else {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
        add_ext(cert, signer, NID_subject_alt_name, san);
        // A self-signed leaf carries no subject key identifier to copy, so it goes without this
        // one.
        if (issuer) add_ext(cert, signer, NID_authority_key_identifier, "keyid");
    }
    // The signature covers everything set above, so it comes last.
    X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
    return cert;
}

KeyPair pair_of(X509* cert, EVP_PKEY* key) {
    KeyPair p{pem_of(cert), pem_of(key)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return p;
}

TestCerts make_all() {
    TestCerts out;
    EVP_PKEY* ca_key = new_key();
    X509* ca = make_cert(ca_key, "Corvane Test CA", nullptr, true, nullptr, nullptr, -1, 30, 1);
    auto leaf = [&](const char* cn, const char* san, long from, long to, long serial) {
        EVP_PKEY* k = new_key();
        X509* c = make_cert(k, cn, san, false, ca, ca_key, from, to, serial);
        return pair_of(c, k);
    };
    out.localhost = leaf("localhost", "DNS:localhost,IP:127.0.0.1", -1, 30, 2);
    out.other_name = leaf("other.example", "DNS:other.example", -1, 30, 3);
    // Valid from ten days ago until one day ago.
    out.expired = leaf("localhost", "DNS:localhost,IP:127.0.0.1", -10, -1, 4);
    for (KeyPair* p : {&out.self_signed, &out.self_signed2}) {
        EVP_PKEY* k = new_key();
        X509* c = make_cert(k, "localhost", "DNS:localhost,IP:127.0.0.1", false, nullptr, nullptr,
                            -1, 30, 5);
        *p = pair_of(c, k);
    }
    // pair_of frees the CA certificate and key, which `leaf` still uses, so this comes after the
    // last leaf.
    out.ca = pair_of(ca, ca_key);
    return out;
}

}  // namespace

const TestCerts& test_certs() {
    static const TestCerts certs = make_all();
    return certs;
}

}  // namespace velta::test
