#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1, plain or TLS (certificates from
// test_ca.h), for tests of the HTTP client and of the fakes built on it.
// Every connection gets its own thread; each request is answered by the
// handler and the connection closed. A reply may be held back (a slow
// peer); the destructor cuts such waits short.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velta::test {

struct SeenRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
    std::string body;
    std::optional<std::string> header(const std::string& lower_name) const;
};

struct FakeReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds delay{0};  // before the status line
    std::string reason = "OK";
    bool hang_up = false;                  // close the connection without any reply
    std::chrono::milliseconds trickle{0};  // the body one byte at a time, this far apart
    bool no_length = false;                // no Content-Length added: the body ends with the connection
};

class FakeHttpServer {
public:
    struct Tls {
        std::string cert_file;
        std::string key_file;
    };
    using Handler = std::function<FakeReply(const SeenRequest&)>;

    explicit FakeHttpServer(Handler handler, std::optional<Tls> tls = std::nullopt);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:port" or "http://…"; `host` in place of the address.
    std::string base_url(const std::string& host = "127.0.0.1") const;
    std::vector<SeenRequest> requests() const;
    std::size_t request_count() const;
    // The most connections served at one time.
    int max_concurrent() const { return max_concurrent_.load(); }
    // Connections whose TLS handshake failed.
    int failed_handshakes() const { return failed_handshakes_.load(); }

private:
    void accept_loop();
    void serve(int fd);
    bool hold(std::chrono::milliseconds d);

    Handler handler_;
    void* tls_ctx_ = nullptr;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> active_{0};
    std::atomic<int> max_concurrent_{0};
    std::atomic<int> failed_handshakes_{0};
    mutable std::mutex mu_;
    std::condition_variable stop_cv_;
    std::vector<SeenRequest> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A CONNECT proxy on 127.0.0.1: every tunnel goes to 127.0.0.1 on the
// requested port, whatever host was named. Records the CONNECT targets.
class FakeConnectProxy {
public:
    FakeConnectProxy();
    ~FakeConnectProxy();
    FakeConnectProxy(const FakeConnectProxy&) = delete;
    FakeConnectProxy& operator=(const FakeConnectProxy&) = delete;

    int port() const { return port_; }
    std::vector<std::string> targets() const;

private:
    void accept_loop();
    void tunnel(int fd);

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::vector<std::string> targets_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace velta::test
