#pragma once
// The listening sockets of one sign-in's loopback redirect, on loopback
// addresses only and a port the system picks: 127.0.0.1 alone for Google's
// "127.0.0.1", and for "localhost" 127.0.0.1 plus ::1 on the same port, so
// a browser that resolves localhost to either address reaches the sign-in.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "core/async.h"
#include "core/result.h"

namespace velta::oauth {

struct LoopbackListeners {
    std::unique_ptr<asio::ip::tcp::acceptor> v4;
    std::unique_ptr<asio::ip::tcp::acceptor> v6;  // none: no IPv6 loopback here
    std::uint16_t port = 0;
};

// Opens, binds and listens one IPv6 acceptor on `at`; the system's call
// unless a test plays another outcome.
using Ipv6Binder = std::function<boost::system::error_code(asio::ip::tcp::acceptor& acceptor,
                                                           const asio::ip::tcp::endpoint& at)>;
boost::system::error_code bind_ipv6_listener(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& at);

inline constexpr int kBindAttempts = 16;

// "cannot listen on loopback: " and the system's text.
std::string loopback_bind_error(std::string_view system_text);

// A host that is not a loopback address is refused as a bind failure.
// For "localhost": the IPv6 port taken gives a fresh port (16 tries); no
// IPv6 loopback address or no IPv6 at all keeps the IPv4 listener alone.
Result<LoopbackListeners> bind_loopback(const Executor& ex, std::string_view host, const Ipv6Binder& bind_v6 = {});

}  // namespace velta::oauth
