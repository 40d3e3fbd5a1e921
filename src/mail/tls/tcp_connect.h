#pragma once
// A TCP connection to a host and port: the name looked up, each address
// tried in turn. No limit of its own: the caller races it with its
// protocol's, and the race ends the lookup's wait as well as the connect.

#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "core/async.h"
#include "core/result.h"
#include "net/name_lookup.h"

namespace velta::tls {

// The I/O kind on failure, carrying the system's text ("could not resolve
// to any address", followed by the resolver's own text when it gave one)
// and what failed (transport_failure.h).
Task<Result<asio::ip::tcp::socket>> tcp_connect(const net::NameLookup& lookup, std::string host, std::uint16_t port);

// What a socket's error code says failed; None for one the program has no
// words for.
TransportFailure socket_failure(const boost::system::error_code& ec);
// The I/O error of a failed socket step: the system's text, which the
// failure's words replace where it is known.
AppError socket_error(const boost::system::error_code& ec);

}  // namespace velta::tls
