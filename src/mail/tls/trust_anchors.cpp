#include "mail/tls/trust_anchors.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <string>

#include "mail/tls/builtin_roots.h"
#include "mail/tls/openssl_error.h"

namespace velta::tls {

namespace {

// Preference order of the key exchange.
constexpr const char* kGroups = "X25519:P-256:P-384";

std::unique_ptr<asio::ssl::context> make_client_context(X509_STORE* store) {
    auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* native = ctx->native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set1_groups_list(native, kGroups) != 1)
        throw std::runtime_error(openssl_error_text("TLS configuration failed"));
    SSL_CTX_set1_cert_store(native, store);  // shared, reference counted
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
    return ctx;
}

}  // namespace

TrustAnchors::TrustAnchors(X509_STORE* store, std::size_t count)
    : store_(store), count_(count), context_(make_client_context(store)) {}

TrustAnchors::~TrustAnchors() { X509_STORE_free(store_); }

std::shared_ptr<const TrustAnchors> TrustAnchors::builtin() {
    static const std::shared_ptr<const TrustAnchors> anchors = [] {
        X509_STORE* store = X509_STORE_new();
        std::size_t count = 0;
        for (auto der : builtin_root_ders()) {
            const unsigned char* p = der.data();
            X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
            if (!cert) continue;
            if (X509_STORE_add_cert(store, cert) == 1) ++count;
            X509_free(cert);
        }
        ERR_clear_error();
        return std::shared_ptr<const TrustAnchors>(new TrustAnchors(store, count));
    }();
    return anchors;
}

Result<std::shared_ptr<const TrustAnchors>> TrustAnchors::from_pem(std::string_view pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return AppError::tls(openssl_error_text("out of memory"));
    X509_STORE* store = X509_STORE_new();
    std::size_t count = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++count;
        X509_free(cert);
    }
    BIO_free(bio);
    ERR_clear_error();
    if (count == 0) {
        X509_STORE_free(store);
        return AppError::tls("no certificate in the trust anchors");
    }
    try {
        return std::shared_ptr<const TrustAnchors>(new TrustAnchors(store, count));
    } catch (const std::exception& e) {
        return AppError::tls(e.what());
    }
}

}  // namespace velta::tls
