#pragma once
// Which addresses lie on the public internet: the guarded fetcher's default
// address filter. Private, loopback, link-local, shared, documentation,
// benchmarking, multicast and reserved ranges are refused, and so are the
// IPv6 forms that embed such an IPv4 address (mapped, compatible, NAT64).

#include <boost/asio/ip/address.hpp>

namespace velta::net {

bool is_public_ip(const boost::asio::ip::address& address);

}  // namespace velta::net
