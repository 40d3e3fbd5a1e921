/*
 * Carries bytes between real sockets and the scripted SMTP session, which decides what to answer,
 * when TLS starts and when the conversation ends. The accepting thread hands each connection to a
 * new thread with its own session object. Shutdown depends on order: stop accepting, wake the
 * blocked sessions, then join them.
 */
#include "support/loopback_smtp_server.h"

#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include "support/tls_server_context.h"

namespace velta::test {

namespace net = boost::asio;
using tcp = net::ip::tcp;

LoopbackSmtpServer::LoopbackSmtpServer(std::shared_ptr<FakeSmtpServer> logic, const KeyPair& cert, bool implicit_tls)
    : logic_(std::move(logic)), tls_(tls_server_context(cert)), implicit_tls_(implicit_tls),
      acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    accepter_ = std::thread([this] { accept_loop(); });
}

LoopbackSmtpServer::~LoopbackSmtpServer() {
    // Set before the wake-up connection, so the accept loop sees the flag when accept() returns
    // and leaves without serving it.
    stopping_ = true;
    boost::system::error_code ec;
    {
        // A blocked accept() does not see the acceptor closing: wake it.
        net::io_context wake_io;
        tcp::socket wake(wake_io);
        wake.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_), ec);
    }
    acceptor_.close(ec);
    // With the accepting thread gone, no session can be added behind the sweep below.
    if (accepter_.joinable()) accepter_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mu_);
        // Shut down only: it wakes a session blocked on its socket, and the
        // session's own thread closes it. Closing it here too raced with that
        // close on the same socket.
        for (auto& w : sockets_)
            if (auto s = w.lock()) s->shutdown(tcp::socket::shutdown_both, ec);
        threads.swap(sessions_);
    }
    for (auto& t : threads)
        if (t.joinable()) t.join();
}

void LoopbackSmtpServer::accept_loop() {
    while (!stopping_) {
        auto socket = std::make_shared<tcp::socket>(io_);
        boost::system::error_code ec;
        acceptor_.accept(*socket, ec);
        if (ec || stopping_) return;
        std::lock_guard lock(mu_);
        // Kept weakly, so a finished session's socket is not held open by this list.
        sockets_.push_back(socket);
        sessions_.emplace_back([this, socket] { serve(socket); });
    }
}

void LoopbackSmtpServer::serve(std::shared_ptr<tcp::socket> socket) {
    auto session = logic_->session();
    // The stream only refers to the socket, so plain and encrypted traffic can use the same
    // connection in turn.
    net::ssl::stream<tcp::socket&> tls(*socket, *tls_);
    bool protected_ = false;
    boost::system::error_code ec;
    // Failures land in the shared ec, which ends the read loop.
    auto send = [&](const std::string& bytes) {
        if (bytes.empty()) return;
        if (protected_) net::write(tls, net::buffer(bytes), ec);
        else net::write(*socket, net::buffer(bytes), ec);
    };
    if (implicit_tls_) {
        tls.handshake(net::ssl::stream_base::server, ec);
        if (ec) return;
        protected_ = true;
        session->tls_done();
    }
    send(session->open());
    char buf[8192];
    while (!ec && !session->closed()) {
        std::size_t n = protected_ ? tls.read_some(net::buffer(buf), ec) : socket->read_some(net::buffer(buf), ec);
        if (ec) break;
        // The answer is sent before the handshake check, so the reply that agrees to STARTTLS
        // still travels in plain text.
        send(session->receive(std::string_view(buf, n)));
        if (session->tls_due()) {
            tls.handshake(net::ssl::stream_base::server, ec);
            if (ec) break;
            protected_ = true;
            session->tls_done();
        }
    }
    if (protected_) tls.shutdown(ec);
    socket->close(ec);
}

}  // namespace velta::test
