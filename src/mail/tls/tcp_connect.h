#pragma once
// A TCP connection to a host and port: the name resolved, each address tried
// in turn. No limit of its own: the caller races it with its protocol's.

#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "core/async.h"
#include "core/result.h"

namespace velta::tls {

// The I/O kind on failure, carrying the system's text ("could not resolve
// to any address" when the name gives no address).
Task<Result<asio::ip::tcp::socket>> tcp_connect(std::string host, std::uint16_t port);

}  // namespace velta::tls
