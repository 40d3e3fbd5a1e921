/*
 * Serves HTTP on a free loopback port, plain or over TLS, with replies made by the test's handler,
 * and runs a CONNECT proxy beside it. In both, one thread accepts and starts a worker thread for
 * each connection, which carries a single request or tunnel and is then closed. Conn hides whether
 * TLS is in use, and read_request parses for both servers. Workers note what they saw under the
 * mutex before they answer. The destructors raise the stop flag, join the acceptor, then the
 * workers, and close the listening socket last.
 */
#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cctype>
#include <stdexcept>

namespace velta::test {

namespace {

std::string lower(std::string s) {
    // tolower is undefined for negative values, hence the cast through unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int listen_loopback(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port is left at 0, so the system picks a free one and getsockname reads it back; servers
    // running at once do not collide.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
    port = ntohs(addr.sin_port);
    return fd;
}

// A plain or TLS connection read and written whole.
struct Conn {
    int fd;
    SSL* ssl = nullptr;
    int read(char* buf, int n) {
        pollfd p{fd, POLLIN, 0};
        // TLS may already hold decrypted bytes while the socket itself is empty. Polling then
        // would wait five seconds for data that has arrived.
        if (!ssl || SSL_pending(ssl) == 0)
            if (poll(&p, 1, 5000) <= 0) return -1;
        return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(::read(fd, buf, static_cast<std::size_t>(n)));
    }
    bool write(const std::string& s) {
        std::size_t at = 0;
        // Both calls may take only part of the data, so the loop goes on from where the last one
        // stopped. An empty string succeeds without a call.
        while (at < s.size()) {
            int n = ssl ? SSL_write(ssl, s.data() + at, static_cast<int>(s.size() - at))
                        : static_cast<int>(::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL));
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }
};

bool read_request(Conn& c, SeenRequest& req) {
    std::string buf;
    char chunk[8192];
    std::size_t head_end;
    // The head may come in several pieces. A peer that closes, or stays silent for five seconds,
    // makes the whole read fail.
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
        int n = c.read(chunk, sizeof chunk);
        if (n <= 0) return false;
        buf.append(chunk, static_cast<std::size_t>(n));
    }
    std::string head = buf.substr(0, head_end);
    // What came after the blank line is the start of the body and stays in the buffer.
    buf.erase(0, head_end + 4);
    auto line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    auto sp1 = first.find(' ');
    auto sp2 = first.find(' ', sp1 + 1);
    req.method = first.substr(0, sp1);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so six characters from 4 on give
    // "/a?b=1".
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    // The head was cut before its final line break, so a request without headers has no "\r\n"
    // left and the loop is skipped.
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    std::size_t length = 0;
    while (at < head.size()) {
        auto e = head.find("\r\n", at);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(at, e - at);
        at = e + 2;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (name == "content-length") length = std::stoul(value);
        req.headers.emplace_back(name, value);
    }
    // Only Content-Length announces a body; without it the body stays empty. Bytes beyond the
    // length are dropped below.
    while (buf.size() < length) {
        int n = c.read(chunk, sizeof chunk);
        if (n <= 0) return false;
        buf.append(chunk, static_cast<std::size_t>(n));
    }
    req.body = buf.substr(0, length);
    return true;
}

}  // namespace

std::optional<std::string> SeenRequest::header(const std::string& lower_name) const {
    // For a repeated header the first one wins. Names were lowered on reading, so a name with
    // capitals finds nothing.
    for (const auto& [n, v] : headers)
        if (n == lower_name) return v;
    return std::nullopt;
}

FakeHttpServer::FakeHttpServer(Handler handler, std::optional<Tls> tls) : handler_(std::move(handler)) {
    // A client that gave up (a time-out case) leaves the late reply and the TLS
    // close-notify to a closed socket; that must fail the write, not end the test binary.
    ::signal(SIGPIPE, SIG_IGN);
    if (tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, tls->cert_file.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, tls->key_file.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("fake server: cannot load its certificate");
        tls_ctx_ = ctx;
    }
    // Listening starts before the thread does, so clients can connect as soon as the constructor
    // returns.
    listen_fd_ = listen_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
    {
        // Set under the mutex: otherwise a worker in hold() could test the flag, miss the
        // notification and sleep out its full delay.
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    stop_cv_.notify_all();
    // The acceptor goes first because it alone adds workers; after that the list stands still. The
    // mutex must not be held here, as the workers take it themselves.
    acceptor_.join();
    for (auto& t : workers_) t.join();
    close(listen_fd_);
    if (tls_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_ctx_));
}

std::string FakeHttpServer::base_url(const std::string& host) const {
    return std::string(tls_ctx_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

std::vector<SeenRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

std::size_t FakeHttpServer::request_count() const {
    std::lock_guard lock(mu_);
    return requests_.size();
}

bool FakeHttpServer::hold(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    // True after the full wait, false when the server is stopping, which ends the wait at once.
    return !stop_cv_.wait_for(lock, d, [&] { return stop_.load(); });
}

void FakeHttpServer::accept_loop() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The short time-out lets the loop see the stop flag within about 20 ms when nobody
        // connects.
        if (poll(&p, 1, 20) <= 0) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mu_);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeHttpServer::serve(int fd) {
    int now = ++active_;
    // Raises the maximum without a lock. A failed exchange reloads `seen`: with now 3 and seen 2,
    // if another worker has just stored 4, the loop ends and 4 stays.
    for (int seen = max_concurrent_.load(); now > seen && !max_concurrent_.compare_exchange_weak(seen, now);) {
    }
    Conn c{fd};
    bool ready = true;
    if (tls_ctx_) {
        c.ssl = SSL_new(static_cast<SSL_CTX*>(tls_ctx_));
        SSL_set_fd(c.ssl, fd);
        if (SSL_accept(c.ssl) != 1) {
            ++failed_handshakes_;
            ready = false;
        }
    }
    SeenRequest req;
    if (ready && read_request(c, req)) {
        {
            // Recorded before the handler runs, so requests that are delayed or hung up on are
            // listed too. The lock ends before the call, because a handler that calls hold() or
            // requests() takes the same mutex.
            std::lock_guard lock(mu_);
            requests_.push_back(req);
        }
        FakeReply reply = handler_(req);
        if (!reply.hang_up && (reply.delay.count() == 0 || hold(reply.delay))) {
            std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
            bool has_length = false;
            for (const auto& [n, v] : reply.headers) {
                out += n + ": " + v + "\r\n";
                // A Content-Length from the handler is sent as given, even if it does not fit the
                // body. With no_length and none given, only the close marks the end.
                has_length = has_length || lower(n) == "content-length";
            }
            if (!has_length && !reply.no_length) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            out += "Connection: close\r\n\r\n";
            if (reply.trickle.count() == 0) {
                c.write(out + reply.body);
            } else if (c.write(out)) {
                // The head goes out at once, then each byte after its own pause: ten bytes at 50
                // ms take about half a second. A stop or a failed write ends it early.
                for (char byte : reply.body)
                    if (!hold(reply.trickle) || !c.write(std::string(1, byte))) break;
            }
        }
    }
    if (c.ssl) {
        SSL_shutdown(c.ssl);
        SSL_free(c.ssl);
    }
    ERR_clear_error();
    close(fd);
    --active_;
}

FakeConnectProxy::FakeConnectProxy() {
    listen_fd_ = listen_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeConnectProxy::~FakeConnectProxy() {
    // No notification is needed: both loops poll with short time-outs and check the flag each
    // round.
    stop_ = true;
    acceptor_.join();
    for (auto& t : workers_) t.join();
    close(listen_fd_);
}

std::vector<std::string> FakeConnectProxy::targets() const {
    std::lock_guard lock(mu_);
    return targets_;
}

void FakeConnectProxy::accept_loop() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mu_);
        workers_.emplace_back([this, fd] { tunnel(fd); });
    }
}

void FakeConnectProxy::tunnel(int fd) {
    Conn c{fd};
    SeenRequest req;
    if (!read_request(c, req) || req.method != "CONNECT") {
        c.write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        close(fd);
        return;
    }
    {
        // Noted before connecting, so a target that ends in 502 is listed as well.
        std::lock_guard lock(mu_);
        targets_.push_back(req.target);
    }
    // Only the port is used: "mail.example.org:993" connects to port 993 on loopback, so no name
    // is resolved and nothing leaves the machine.
    const int port = std::stoi(req.target.substr(req.target.rfind(':') + 1));
    int up = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        c.write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        close(up);
        close(fd);
        return;
    }
    c.write("HTTP/1.1 200 Connection established\r\n\r\n");
    pollfd ps[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
    char buf[16384];
    while (!stop_) {
        if (poll(ps, 2, 50) < 0) break;
        bool done = false;
        for (int i = 0; i < 2 && !done; ++i) {
            if (!(ps[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(ps[i].fd, buf, sizeof buf);
            // Data read from one side goes to the other, 1 - i. The end of either side, or a short
            // send, closes both directions; there is no half-open state.
            if (n <= 0 || ::send(ps[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) done = true;
        }
        if (done) break;
    }
    close(up);
    close(fd);
}

}  // namespace velta::test
