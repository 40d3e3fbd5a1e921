#include "mail/smtp/tls_wire.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>

#include "core/with_timeout.h"
#include "mail/smtp/client_error.h"
#include "mail/tls/tcp_connect.h"
#include "mail/tls/tls_failure.h"
#include "mail/tls/tls_handshake.h"

namespace velta::mail {

namespace {

using tcp = asio::ip::tcp;

tls::TlsTarget tls_target(const SmtpServerTarget& t) {
    tls::TlsTarget out;
    out.host = t.host;
    out.port = t.port;
    out.allow_invalid_certs = t.allow_invalid_certs;
    out.pin_account = t.pin_account;
    return out;
}

// A read or write that failed, read as every protocol reads it.
AppError link_error(const boost::system::error_code& ec) {
    tls::StreamFault fault = tls::stream_fault(ec);
    return SmtpClientError::network(std::move(fault.text), std::move(fault.mark)).to_app_error();
}

class TlsWire final : public SmtpWire {
public:
    TlsWire(const tls::ConnectionContext& ctx, SmtpServerTarget target, tcp::socket socket)
        : ctx_(ctx), target_(std::move(target)), plain_(std::move(socket)) {}
    TlsWire(const tls::ConnectionContext& ctx, SmtpServerTarget target, tls::TlsConnection conn)
        : ctx_(ctx), target_(std::move(target)), tls_(std::move(conn.stream)), pin_(std::move(conn.pin)) {}

    Task<Result<std::size_t>> read_some(std::span<char> buf) override {
        if (!tls_ && !plain_) co_return SmtpClientError::network("not connected").to_app_error();
        auto read = read_once(buf);
        auto done = co_await with_timeout(*ctx_.clock, kSmtpSilenceLimit, std::move(read));
        if (!done) {
            // A late reply must never be read as the next command's.
            close();
            co_return SmtpClientError::network(std::string(smtp_text::kTimedOut), TransportFailure::TimedOut)
                .to_app_error();
        }
        auto [n, ec] = *done;
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return std::size_t{0};
        if (ec) co_return link_error(ec);
        co_return n;
    }

    Task<Result<>> write_all(std::string_view bytes) override {
        boost::system::error_code ec;
        if (tls_) {
            auto op = asio::async_write(*tls_, asio::buffer(bytes.data(), bytes.size()),
                                        asio::redirect_error(asio::use_awaitable, ec));
            co_await std::move(op);
        } else if (plain_) {
            auto op = asio::async_write(*plain_, asio::buffer(bytes.data(), bytes.size()),
                                        asio::redirect_error(asio::use_awaitable, ec));
            co_await std::move(op);
        } else {
            co_return SmtpClientError::network("not connected").to_app_error();
        }
        if (ec) co_return link_error(ec);
        co_return ok();
    }

    Task<Result<>> start_tls() override {
        if (!plain_) co_return SmtpClientError::tls("already protected").to_app_error();
        tcp::socket socket = std::move(*plain_);
        plain_.reset();
        auto conn = co_await tls::tls_handshake(ctx_, std::move(socket), tls_target(target_));
        if (!conn.ok()) co_return SmtpClientError::connection(conn.error()).to_app_error();
        tls_ = std::move(conn->stream);
        pin_ = std::move(conn->pin);
        co_return ok();
    }

    Task<void> keep_trust() override {
        if (!pin_) co_return;
        auto kept = co_await tls::tls_keep_pin(ctx_, *pin_);
        (void)kept;
        pin_.reset();
    }

    void close() override {
        boost::system::error_code ec;
        if (tls_) tls_->lowest_layer().close(ec);
        if (plain_) plain_->close(ec);
    }

private:
    Task<std::pair<std::size_t, boost::system::error_code>> read_once(std::span<char> buf) {
        boost::system::error_code ec;
        std::size_t n = 0;
        if (tls_) {
            auto op = tls_->async_read_some(asio::buffer(buf.data(), buf.size()),
                                            asio::redirect_error(asio::use_awaitable, ec));
            n = co_await std::move(op);
        } else {
            auto op = plain_->async_read_some(asio::buffer(buf.data(), buf.size()),
                                              asio::redirect_error(asio::use_awaitable, ec));
            n = co_await std::move(op);
        }
        co_return std::pair{n, ec};
    }

    tls::ConnectionContext ctx_;
    SmtpServerTarget target_;
    std::optional<tcp::socket> plain_;
    std::unique_ptr<tls::TlsStream> tls_;
    std::optional<tls::PendingPin> pin_;
};

Task<boost::system::error_code> connect_one(tcp::socket& socket, tcp::endpoint ep) {
    boost::system::error_code ec;
    auto op = socket.async_connect(ep, asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(op);
    co_return ec;
}

}  // namespace

Task<Result<std::unique_ptr<SmtpWire>>> TlsSmtpConnector::connect(const SmtpServerTarget& target) {
    // The lookup is bounded like each attempt after it.
    auto asking = net::look_up(ctx_.lookup, target.host);
    auto answer = co_await with_timeout(*ctx_.clock, kSmtpConnectLimit, std::move(asking));
    const SmtpClientError timed_out =
        SmtpClientError::connection(std::string(smtp_text::kTimedOut), TransportFailure::TimedOut);
    if (!answer) co_return timed_out.to_app_error();
    const auto* addresses = std::get_if<std::vector<asio::ip::address>>(&*answer);
    if (!addresses || addresses->empty()) {
        co_return SmtpClientError::connection(std::string(smtp_text::kNoAddress), TransportFailure::NoAddress)
            .to_app_error();
    }
    std::vector<tcp::endpoint> endpoints;
    for (const auto& a : *addresses) endpoints.emplace_back(a, target.port);

    auto ex = co_await asio::this_coro::executor;
    SmtpClientError last = timed_out;
    for (const auto& ep : endpoints) {
        tcp::socket socket(ex);
        auto attempt = connect_one(socket, ep);
        auto done = co_await with_timeout(*ctx_.clock, kSmtpConnectLimit, std::move(attempt));
        if (!done) {
            last = timed_out;
            continue;
        }
        if (*done) {
            last = SmtpClientError::connection(done->message(), tls::socket_failure(*done));
            continue;
        }
        if (!target.implicit_tls) {
            std::unique_ptr<SmtpWire> wire = std::make_unique<TlsWire>(ctx_, target, std::move(socket));
            co_return std::move(wire);
        }
        auto conn = co_await tls::tls_handshake(ctx_, std::move(socket), tls_target(target));
        if (!conn.ok()) co_return SmtpClientError::connection(conn.error()).to_app_error();
        std::unique_ptr<SmtpWire> wire = std::make_unique<TlsWire>(ctx_, target, std::move(*conn));
        co_return std::move(wire);
    }
    co_return last.to_app_error();
}

}  // namespace velta::mail
