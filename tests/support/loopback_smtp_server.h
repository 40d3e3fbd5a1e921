#pragma once
// The scripted SMTP server on a loopback socket, with TLS from the first
// byte or after STARTTLS on a test certificate. One thread accepts, one
// thread serves each connection; everything stops with the object.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "support/fake_smtp_server.h"
#include "support/test_certs.h"

namespace velta::test {

class LoopbackSmtpServer {
public:
    LoopbackSmtpServer(std::shared_ptr<FakeSmtpServer> logic, const KeyPair& cert, bool implicit_tls);
    ~LoopbackSmtpServer();
    LoopbackSmtpServer(const LoopbackSmtpServer&) = delete;
    LoopbackSmtpServer& operator=(const LoopbackSmtpServer&) = delete;

    std::uint16_t port() const { return port_; }

private:
    void accept_loop();
    void serve(std::shared_ptr<boost::asio::ip::tcp::socket> socket);

    std::shared_ptr<FakeSmtpServer> logic_;
    std::unique_ptr<boost::asio::ssl::context> tls_;
    bool implicit_tls_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread accepter_;
    std::mutex mu_;
    std::vector<std::thread> sessions_;
    std::vector<std::weak_ptr<boost::asio::ip::tcp::socket>> sockets_;
};

}  // namespace velta::test
