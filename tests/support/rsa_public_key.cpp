/*
 * Builds a public-only RSA key from the two numbers through OpenSSL's parameter interface and
 * returns its DER encoding as bytes.
 */
#include "support/rsa_public_key.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace corvane_test {

std::vector<std::uint8_t> rsa_encryption_spki(const BIGNUM* n, const BIGNUM* e) {
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    // Each step runs only if the ones before it succeeded, so after a failure the later pointers
    // are still null, which the free calls below accept.
    const bool made = bld && ctx && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
                      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) == 1 &&
                      (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr && EVP_PKEY_fromdata_init(ctx) == 1 &&
                      EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    EVP_PKEY_CTX_free(ctx);
    // With a null pointer passed in, i2d_PUBKEY allocates the buffer itself, hence the
    // OPENSSL_free after the copy.
    unsigned char* der = nullptr;
    const int len = made ? i2d_PUBKEY(key, &der) : 0;
    EVP_PKEY_free(key);
    if (len <= 0) throw std::runtime_error("rsaEncryption public key from (n, e) failed");
    std::vector<std::uint8_t> out(der, der + len);
    OPENSSL_free(der);
    return out;
}

}  // namespace corvane_test
