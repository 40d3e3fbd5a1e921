/*
 * Serves HTTP on one background thread that accepts a connection, reads a single request, records
 * it, answers and closes. The recorded list is shared with the test's thread under a mutex, and a
 * condition variable announces each addition. Both the accept loop and a delayed reply look at the
 * stop flag at short intervals, which lets the destructor join the thread.
 */
#include "loopback_http_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace corvane_test {

namespace {

constexpr std::size_t kMaxRequestBytes = 16 * 1024 * 1024;
constexpr int kReadTimeoutMs = 5000;

std::string lower(std::string s) {
    // The cast matters because tolower is undefined for negative char values other than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// False means the connection is to be given up: nothing came within the timeout, the peer closed,
// the read failed, or the buffer outgrew its limit. The timeout covers one read, not the whole
// request.
bool read_some(int fd, std::string& buf) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kReadTimeoutMs) <= 0) return false;
    char chunk[8192];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
    return buf.size() <= kMaxRequestBytes;
}

}  // namespace

LoopbackHttpReceiver::LoopbackHttpReceiver() : LoopbackHttpReceiver(Responder{}) {}

LoopbackHttpReceiver::LoopbackHttpReceiver(Responder responder) : responder_(std::move(responder)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_fd_, 8) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("loopback receiver: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, since the thread uses the listening descriptor at once.
    thread_ = std::thread([this] { run(); });
}

LoopbackHttpReceiver::~LoopbackHttpReceiver() {
    stop_ = true;
    // Joined before the descriptor is closed, so the loop never polls a closed or reused one.
    thread_.join();
    close(listen_fd_);
}

std::vector<ReceivedRequest> LoopbackHttpReceiver::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

bool LoopbackHttpReceiver::wait_for(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    // Counts from the start of the receiver, not from this call, so it returns at once if enough
    // requests are already there.
    return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void LoopbackHttpReceiver::run() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The short timeout bounds how long an idle loop takes to notice the stop flag.
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve(fd);
        close(fd);
    }
}

void LoopbackHttpReceiver::serve(int fd) {
    std::string buf;
    std::size_t head_end;
    // Bytes read beyond the blank line stay in the buffer and count towards the body.
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!read_some(fd, buf)) return;

    ReceivedRequest req;
    std::string head = buf.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    std::size_t sp1 = request_line.find(' ');
    std::size_t sp2 = request_line.find(' ', sp1 + 1);
    req.method = request_line.substr(0, sp1);
    // For "POST /a HTTP/1.1" the spaces are at 4 and 7, so the target is the 2 characters from 5,
    // "/a".
    req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        std::size_t next = head.find("\r\n", pos);
        if (next == std::string::npos) next = head.size();
        std::string line = head.substr(pos, next - pos);
        if (std::size_t colon = line.find(':'); colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // A repeated header keeps its last value; a line without a colon is skipped.
            req.headers[lower(line.substr(0, colon))] = value;
        }
        pos = next + 2;
    }
    // Without a Content-Length the body is taken as empty.
    std::size_t length = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end())
        length = std::strtoul(it->second.c_str(), nullptr, 10);
    std::size_t body_start = head_end + 4;
    // A request whose body never completes is dropped without being recorded or answered.
    while (buf.size() < body_start + length)
        if (!read_some(fd, buf)) return;
    req.body = buf.substr(body_start, length);

    // The fixed answer goes out before the request is recorded, so a client that already has its
    // answer should use wait_for before looking at the list.
    if (!responder_) {
        static constexpr std::string_view kReply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        ssize_t ignored = write(fd, kReply.data(), kReply.size());
        (void)ignored;
    }
    // The original is moved into the list, so the responder needs its own copy.
    ReceivedRequest copy = responder_ ? req : ReceivedRequest{};
    {
        std::lock_guard lock(mu_);
        requests_.push_back(std::move(req));
    }
    arrived_.notify_all();
    // Called with the mutex released, so a responder may itself call requests().
    if (responder_) reply(fd, responder_(copy));
}

void LoopbackHttpReceiver::reply(int fd, const ScriptedReply& r) {
    // Sleeps in 10 ms slices so that a long scripted delay does not hold up the destructor; once
    // stopped, the reply is sent without further waiting.
    auto until = std::chrono::steady_clock::now() + r.delay;
    while (!stop_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
    for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n";
    std::string out = head + r.body;
    std::size_t sent = 0;
    while (sent < out.size()) {
        // The client may hang up mid-body (a capped answer): no SIGPIPE.
        ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace corvane_test
