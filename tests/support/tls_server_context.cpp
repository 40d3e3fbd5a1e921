#include "support/tls_server_context.h"

namespace velta::test {

std::unique_ptr<asio::ssl::context> tls_server_context(const KeyPair& pair) {
    auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    ctx->use_certificate_chain(asio::buffer(pair.cert_pem));
    ctx->use_private_key(asio::buffer(pair.key_pem), asio::ssl::context::pem);
    return ctx;
}

}  // namespace velta::test
