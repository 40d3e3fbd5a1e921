#pragma once
// A small HTTP/1.1 receiver on 127.0.0.1 for tests of clients that post to a
// service: it answers every request with 200 and an empty JSON object, or
// with what a test's responder scripts for each request (status, headers,
// body, a delay), and keeps what it received (method, target, headers,
// body). One connection at a time; stops with the object.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane_test {

struct ReceivedRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

struct ScriptedReply {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds delay{0};  // before the reply is written
};

// Called on the receiver's thread once per request, after it was recorded.
using Responder = std::function<ScriptedReply(const ReceivedRequest&)>;

class LoopbackHttpReceiver {
public:
    LoopbackHttpReceiver();
    explicit LoopbackHttpReceiver(Responder responder);
    ~LoopbackHttpReceiver();
    LoopbackHttpReceiver(const LoopbackHttpReceiver&) = delete;
    LoopbackHttpReceiver& operator=(const LoopbackHttpReceiver&) = delete;

    int port() const { return port_; }
    std::vector<ReceivedRequest> requests() const;
    // True once at least `n` requests arrived within `timeout`.
    bool wait_for(std::size_t n, std::chrono::milliseconds timeout) const;

private:
    void run();
    void serve(int fd);
    void reply(int fd, const ScriptedReply& r);

    Responder responder_;

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    mutable std::condition_variable arrived_;
    std::vector<ReceivedRequest> requests_;
    std::thread thread_;
};

}  // namespace corvane_test
