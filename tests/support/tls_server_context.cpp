/*
 * Makes an in-memory TLS server context from PEM texts and can make it demand a client
 * certificate.
 */
#include "support/tls_server_context.h"

#include <openssl/ssl.h>

namespace velta::test {

std::unique_ptr<asio::ssl::context> tls_server_context(const KeyPair& pair) {
    auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    ctx->use_certificate_chain(asio::buffer(pair.cert_pem));
    ctx->use_private_key(asio::buffer(pair.key_pem), asio::ssl::context::pem);
    return ctx;
}

void ask_for_client_certificate(asio::ssl::context& ctx, int max_version) {
    // SSL_VERIFY_FAIL_IF_NO_PEER_CERT only counts together with SSL_VERIFY_PEER; alone, it would
    // be ignored.
    SSL_CTX_set_verify(ctx.native_handle(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_set_max_proto_version(ctx.native_handle(), max_version);
}

}  // namespace velta::test
