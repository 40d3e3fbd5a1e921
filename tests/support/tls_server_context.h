#pragma once
// A TLS server context on a test key pair, for peers on loopback.

#include <memory>

#include <boost/asio/ssl/context.hpp>

#include "core/async.h"
#include "support/test_certs.h"

namespace velta::test {

std::unique_ptr<asio::ssl::context> tls_server_context(const KeyPair& pair);

}  // namespace velta::test
