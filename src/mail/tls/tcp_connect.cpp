/*
 * Opens a TCP connection by name: look the host up, try its addresses, and hand back the connected
 * socket. Failures come back as AppError values with a transport kind, so callers can tell a name
 * without an address from a refused or unreachable server. socket_failure() picks the kind and
 * socket_error() wraps it.
 */
#include "mail/tls/tcp_connect.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/redirect_error.hpp>

namespace velta::tls {

TransportFailure socket_failure(const boost::system::error_code& ec) {
    namespace e = asio::error;
    if (ec == e::connection_refused) return TransportFailure::Refused;
    if (ec == e::connection_reset) return TransportFailure::Reset;
    if (ec == e::timed_out) return TransportFailure::TimedOut;
    if (ec == e::network_unreachable) return TransportFailure::NetworkUnreachable;
    if (ec == e::host_unreachable) return TransportFailure::HostUnreachable;
    // None means no kind fits, not that the connection succeeded.
    return TransportFailure::None;
}

AppError socket_error(const boost::system::error_code& ec) {
    const TransportFailure failure = socket_failure(ec);
    std::string text = ec.message();
    // The system's words go into the detail only when no kind describes the failure; for a refused
    // connection the kind says it and the detail stays empty.
    std::string detail = failure == TransportFailure::None ? text : std::string();
    return AppError::io(std::move(text)).with_transport(failure, std::move(detail));
}

Task<Result<asio::ip::tcp::socket>> tcp_connect(const net::NameLookup& lookup, std::string host, std::uint16_t port) {
    auto asking = net::look_up(lookup, host);
    net::HostAnswer answer = co_await std::move(asking);
    // The answer holds either a failure text or the addresses, so the text must be ruled out
    // before the list is read.
    if (const auto* failure = std::get_if<std::string>(&answer)) {
        co_return AppError::io("could not resolve to any address: " + *failure)
            .with_transport(TransportFailure::NoAddress, *failure);
    }
    const auto& addresses = std::get<std::vector<asio::ip::address>>(answer);
    if (addresses.empty())
        co_return AppError::io("could not resolve to any address").with_transport(TransportFailure::NoAddress);
    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const auto& a : addresses) endpoints.emplace_back(a, port);
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    // Tries the endpoints in order until one connects. When none does, ec holds the error of the
    // last attempt: refused on the first address and timed out on the second reports TimedOut.
    co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return socket_error(ec);
    // Sends small writes at once instead of gathering them. ec is not read afterwards, so a socket
    // that refuses the option is still returned.
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    co_return std::move(socket);
}

}  // namespace velta::tls
