/*
 * Opens the listening sockets for the sign-in redirect. bind_loopback lets the system choose a
 * port for the first socket, then, for "localhost", asks the IPv6 binder for the same port on ::1.
 * A port conflict there starts a new attempt, while a machine without IPv6 loopback keeps the
 * first socket alone. The binder can be replaced by the caller, and listen_on does the work for
 * both sockets by default.
 */
#include "oauth/loopback_listener.h"

#include <cerrno>

#include <boost/asio/ip/v6_only.hpp>

#include "core/ui_language.h"

namespace velta::oauth {

namespace {

using asio::ip::tcp;

AppError bind_failure(const boost::system::error_code& ec) {
    return AppError::message(loopback_bind_error(ec.message()));
}

// Each step runs only if the ones before it succeeded, so `ec` holds the first failure. The
// v6-only option has to be set before bind.
boost::system::error_code listen_on(tcp::acceptor& acceptor, const tcp::endpoint& at) {
    boost::system::error_code ec;
    acceptor.open(at.protocol(), ec);
    if (!ec && at.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
    if (!ec) acceptor.bind(at, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        // Closing reports into its own variable so that the original error is the one returned.
        boost::system::error_code ignored;
        acceptor.close(ignored);
    }
    return ec;
}

}  // namespace

boost::system::error_code bind_ipv6_listener(tcp::acceptor& acceptor, const tcp::endpoint& at) {
    return listen_on(acceptor, at);
}

std::string loopback_bind_error(std::string_view system_text) {
    return std::string(localized("écoute loopback impossible: ", "cannot listen on loopback: ",
                                 "Lauschen auf Loopback nicht möglich: ")) +
           std::string(system_text);
}

Result<LoopbackListeners> bind_loopback(const Executor& ex, std::string_view host, const Ipv6Binder& bind_v6) {
    // The conditional yields a temporary, which this reference keeps alive until the function
    // ends.
    const Ipv6Binder& v6_binder = bind_v6 ? bind_v6 : Ipv6Binder(&bind_ipv6_listener);
    const bool dual = host == "localhost";
    asio::ip::address v4_address = asio::ip::address_v4::loopback();
    if (!dual) {
        boost::system::error_code ec;
        v4_address = asio::ip::make_address(std::string(host), ec);
        if (ec) return bind_failure(ec);
        if (!v4_address.is_loopback())
            return bind_failure(boost::system::errc::make_error_code(boost::system::errc::address_not_available));
    }
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
        LoopbackListeners out;
        out.v4 = std::make_unique<tcp::acceptor>(ex);
        // Port 0 asks the system for a free port; local_endpoint then tells which one it gave.
        if (auto ec = listen_on(*out.v4, tcp::endpoint(v4_address, 0))) return bind_failure(ec);
        boost::system::error_code ec;
        const tcp::endpoint local = out.v4->local_endpoint(ec);
        if (ec) return AppError::message(ec.message());
        out.port = local.port();
        if (!dual) return out;

        // If the IPv6 bind fails because the port is taken, both acceptors are destroyed at the
        // end of the pass, which releases the IPv4 port before the next attempt.
        auto v6 = std::make_unique<tcp::acceptor>(ex);
        const auto v6_ec = v6_binder(*v6, tcp::endpoint(asio::ip::address_v6::loopback(), out.port));
        if (!v6_ec) {
            out.v6 = std::move(v6);
            return out;
        }
        if (v6_ec.value() == EADDRNOTAVAIL || v6_ec.value() == EAFNOSUPPORT) return out;
        if (v6_ec.value() != EADDRINUSE) return bind_failure(v6_ec);
        // The port is taken on IPv6 by someone else: try another one.
    }
    // Reached only when every attempt found its port taken on IPv6.
    return bind_failure(boost::system::error_code(EADDRINUSE, boost::system::system_category()));
}

}  // namespace velta::oauth
