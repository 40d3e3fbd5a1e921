#include "mail/imap/transport.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

namespace velta::imap {

Task<std::size_t> Transport::read_some(char* data, std::size_t size, boost::system::error_code& ec) {
    auto buf = asio::buffer(data, size);
    if (auto* tls = std::get_if<1>(&s_)) {
        if (!*tls) {
            ec = asio::error::not_connected;
            co_return 0;
        }
        co_return co_await (*tls)->async_read_some(buf, asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return co_await std::get<0>(s_).async_read_some(buf, asio::redirect_error(asio::use_awaitable, ec));
}

Task<void> Transport::write(std::string_view bytes, boost::system::error_code& ec) {
    auto buf = asio::buffer(bytes.data(), bytes.size());
    if (auto* tls = std::get_if<1>(&s_)) {
        if (!*tls) {
            ec = asio::error::not_connected;
            co_return;
        }
        co_await asio::async_write(**tls, buf, asio::redirect_error(asio::use_awaitable, ec));
        co_return;
    }
    co_await asio::async_write(std::get<0>(s_), buf, asio::redirect_error(asio::use_awaitable, ec));
}

std::size_t Transport::available() {
    boost::system::error_code ec;
    if (auto* plain = std::get_if<0>(&s_)) return plain->available(ec);
    return 0;
}

asio::ip::tcp::socket Transport::release_plain() { return std::move(std::get<0>(s_)); }

void Transport::close() {
    boost::system::error_code ec;
    if (auto* tls = std::get_if<1>(&s_)) {
        if (*tls) (*tls)->lowest_layer().close(ec);
    } else {
        std::get<0>(s_).close(ec);
    }
}

}  // namespace velta::imap
