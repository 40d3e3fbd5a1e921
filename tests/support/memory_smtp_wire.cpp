/*
 * Joins a client's SMTP dialogue to a scripted server session through a string buffer. connect()
 * records the target, then either fails with a preset error or hands out a wire over a fresh
 * session. What write_all() passes in is answered by the session at once, and the reply stays in
 * the buffer until read_some() takes it. A wire keeps a reference to its connector, so the
 * connector must outlive it.
 */
#include "support/memory_smtp_wire.h"

#include <algorithm>
#include <cstring>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "mail/smtp/client_error.h"

namespace velta::test {

namespace {

class MemoryWire final : public mail::SmtpWire {
public:
    MemoryWire(MemorySmtpConnector& owner, std::unique_ptr<FakeSmtpServer::Session> session, bool implicit_tls)
        : owner_(owner), session_(std::move(session)) {
        // The session learns that TLS is up before it opens, so its first bytes already come from
        // an encrypted session.
        if (implicit_tls) session_->tls_done();
        pending_ = session_->open();
    }

    Task<Result<std::size_t>> read_some(std::span<char> buf) override {
        // Every read yields once, so that concurrent dialogues interleave.
        auto yield = asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        co_await std::move(yield);
        if (closed_) co_return mail::SmtpClientError::network("closed").to_app_error();
        if (pending_.empty()) {
            // Looked at only once the buffer is drained, so a reply made just before the server
            // closed is still delivered. Zero bytes then mean end of stream.
            if (session_->closed()) co_return std::size_t{0};
            // Nothing will come: wait until the caller gives up.
            asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
            // The timer never expires by itself; cancelling it ends the wait, and the error lands
            // in ec instead of being thrown.
            boost::system::error_code ec;
            auto waiting = forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            co_await std::move(waiting);
            co_return mail::SmtpClientError::network("operation aborted").to_app_error();
        }
        // What does not fit stays for the next call: 10 pending bytes read with a 4-byte buffer
        // come as 4, 4 and 2.
        std::size_t n = std::min(buf.size(), pending_.size());
        std::memcpy(buf.data(), pending_.data(), n);
        pending_.erase(0, n);
        co_return n;
    }

    Task<Result<>> write_all(std::string_view bytes) override {
        if (closed_ || session_->closed()) co_return mail::SmtpClientError::network("Broken pipe").to_app_error();
        pending_ += session_->receive(bytes);
        co_return ok();
    }

    Task<Result<>> start_tls() override {
        if (owner_.handshake_error) co_return mail::SmtpClientError::connection(*owner_.handshake_error).to_app_error();
        if (!session_->tls_due()) co_return mail::SmtpClientError::connection("server not ready").to_app_error();
        session_->tls_done();
        pending_.clear();  // a real handshake would not pass these bytes on either
        co_return ok();
    }

    Task<void> keep_trust() override {
        owner_.note_trust_kept();
        co_return;
    }

    void close() override { closed_ = true; }

private:
    MemorySmtpConnector& owner_;
    std::unique_ptr<FakeSmtpServer::Session> session_;
    std::string pending_;
    bool closed_ = false;
};

}  // namespace

Task<Result<std::unique_ptr<mail::SmtpWire>>> MemorySmtpConnector::connect(const mail::SmtpServerTarget& target) {
    {
        // Recorded before the error checks, so targets() lists failed attempts too.
        std::lock_guard lock(mu_);
        targets_.push_back(target);
    }
    if (connect_error) co_return mail::SmtpClientError::connection(*connect_error).to_app_error();
    if (target.implicit_tls && handshake_error)
        co_return mail::SmtpClientError::connection(*handshake_error).to_app_error();
    std::unique_ptr<mail::SmtpWire> wire = std::make_unique<MemoryWire>(*this, server_->session(), target.implicit_tls);
    co_return std::move(wire);
}

}  // namespace velta::test
