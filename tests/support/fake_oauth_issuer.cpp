/*
 * A background thread accepts loopback connections one at a time, reads a form post from each and
 * answers whether its token is known. The test's thread adds and removes tokens through grant()
 * and revoke() while the serving thread looks them up, so the token map is shared under mu_. The
 * constructor starts the thread once the port is known, and the destructor ends it before closing
 * the listening socket.
 */
#include "support/fake_oauth_issuer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace velta::test {

namespace {

// A '%' needs two characters after it: "%41" becomes "A", while a trailing "%4" is copied as it
// stands.
std::string url_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

FakeOAuthIssuer::FakeOAuthIssuer() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_fd_, 16) != 0)
        throw std::runtime_error("introspection endpoint: cannot listen");
    // No port was set, so the kernel picked a free one at bind(); it is read back here for url().
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
}

FakeOAuthIssuer::~FakeOAuthIssuer() {
    stop_ = true;
    // run() uses listen_fd_ until it returns, so the join comes before the close.
    thread_.join();
    close(listen_fd_);
}

std::string FakeOAuthIssuer::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/introspect";
}

std::string FakeOAuthIssuer::grant(const std::string& username) {
    std::lock_guard lock(mu_);
    // The counter keeps tokens distinct even if rand() repeats a value.
    std::string token = "tok-" + std::to_string(next_++) + "-" + std::to_string(std::rand());
    tokens_[token] = username;
    return token;
}

void FakeOAuthIssuer::revoke(const std::string& token) {
    std::lock_guard lock(mu_);
    tokens_.erase(token);
}

void FakeOAuthIssuer::run() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 50 ms limit brings the loop back to stop_ when no client connects.
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve(fd);
        close(fd);
    }
}

void FakeOAuthIssuer::serve(int fd) {
    std::string buf;
    std::size_t body_at = std::string::npos, length = 0;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return;
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) return;
        buf.append(chunk, static_cast<std::size_t>(n));
        if (body_at == std::string::npos) {
            auto end = buf.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            body_at = end + 4;
            std::string head = buf.substr(0, end);
            for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto cl = head.find("content-length:");
            // The name with its colon is 15 characters, and strtoul skips the space after it.
            // Without this header length stays 0 and the request ends at the blank line.
            if (cl != std::string::npos) length = std::strtoul(head.c_str() + cl + 15, nullptr, 10);
        }
        if (buf.size() >= body_at + length) break;
    }
    // Counted before the answer goes out, so a client that has its answer is already included in
    // requests().
    ++requests_;
    std::string body = buf.substr(body_at, length), token;
    for (std::size_t at = 0; at <= body.size();) {
        auto amp = body.find('&', at);
        std::string pair = body.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        if (pair.rfind("token=", 0) == 0) token = url_decode(pair.substr(6));
        if (amp == std::string::npos) break;
        at = amp + 1;
    }
    std::string answer = "{\"active\":false}";
    {
        std::lock_guard lock(mu_);
        auto it = tokens_.find(token);
        if (it != tokens_.end())
            answer = "{\"active\":true,\"username\":\"" + it->second + "\",\"email\":\"" + it->second + "\"}";
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                        "Content-Length: " + std::to_string(answer.size()) + "\r\n\r\n" + answer;
    (void)!write(fd, reply.data(), reply.size());
}

}  // namespace velta::test
