#include "mail/tls/tcp_connect.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/redirect_error.hpp>

namespace velta::tls {

Task<Result<asio::ip::tcp::socket>> tcp_connect(std::string host, std::uint16_t port) {
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::resolver resolver(ex);
    boost::system::error_code ec;
    auto found = co_await resolver.async_resolve(host, std::to_string(port),
                                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::host_not_found || ec == asio::error::no_data ||
        ec == asio::error::host_not_found_try_again || (!ec && found.empty()))
        co_return AppError::io("could not resolve to any address");
    if (ec) co_return AppError::io(ec.message());
    asio::ip::tcp::socket socket(ex);
    co_await asio::async_connect(socket, found, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return AppError::io(ec.message());
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    co_return std::move(socket);
}

}  // namespace velta::tls
