#pragma once
// The byte stream under an IMAP session: plain TCP until STARTTLS, or TLS.

#include <memory>
#include <string_view>
#include <variant>

#include <boost/asio/ip/tcp.hpp>

#include "core/async.h"
#include "mail/tls/tls_handshake.h"

namespace velta::imap {

class Transport {
public:
    explicit Transport(asio::ip::tcp::socket plain) : s_(std::move(plain)) {}
    explicit Transport(std::unique_ptr<tls::TlsStream> tls) : s_(std::move(tls)) {}

    bool is_tls() const { return s_.index() == 1; }
    // Bytes read, 0 with `ec` set on failure or end of stream.
    Task<std::size_t> read_some(char* data, std::size_t size, boost::system::error_code& ec);
    Task<void> write(std::string_view bytes, boost::system::error_code& ec);
    // Bytes waiting in the socket (plain transport).
    std::size_t available();
    // Hands the plain socket over for a handshake; the transport is then empty.
    asio::ip::tcp::socket release_plain();
    void close();

private:
    std::variant<asio::ip::tcp::socket, std::unique_ptr<tls::TlsStream>> s_;
};

}  // namespace velta::imap
