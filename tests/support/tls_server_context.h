#pragma once
// A TLS server context on a test key pair, for peers on loopback.

#include <memory>

#include <boost/asio/ssl/context.hpp>

#include "core/async.h"
#include "support/test_certs.h"

namespace velta::test {

std::unique_ptr<asio::ssl::context> tls_server_context(const KeyPair& pair);

// The server asks every client for a certificate and ends the handshake
// without one, speaking TLS up to `max_version` (TLS1_2_VERSION: the refusal
// comes within the client's handshake; TLS1_3_VERSION: after it).
void ask_for_client_certificate(asio::ssl::context& ctx, int max_version);

}  // namespace velta::test
