#pragma once
// A resolver whose answer the test can wait for and read.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/shell/invocation.h"
#include "support/patience.h"

namespace velta::test {

class ReplyCapture : public platform::ReplySink {
public:
    struct Reply {
        bool ok = false;
        std::string json;
        bool operator==(const Reply&) const = default;
    };

    void deliver(bool ok, std::string json) override {
        {
            std::lock_guard lock(mu_);
            ++count_;
            if (!reply_) reply_ = Reply{ok, std::move(json)};
        }
        cv_.notify_all();
    }
    std::optional<Reply> now() const {
        std::lock_guard lock(mu_);
        return reply_;
    }
    // The answer, or nullopt when none came within `timeout`: by default the
    // tests' patience, which only a command that never answers runs out.
    std::optional<Reply> wait(std::chrono::milliseconds timeout = kPatience) const {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, timeout, [&] { return reply_.has_value(); });
        return reply_;
    }
    int count() const {
        std::lock_guard lock(mu_);
        return count_;
    }

private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::optional<Reply> reply_;
    int count_ = 0;
};

// A capture whose deliver() returns only once the test released it: the
// answering thread stays inside the answer while the test acts on it (lets
// the application state go, say), and whatever the command does after its
// answer runs only after that.
class HeldReplyCapture : public ReplyCapture {
public:
    void deliver(bool ok, std::string json) override {
        ReplyCapture::deliver(ok, std::move(json));
        std::unique_lock lock(hold_mu_);
        // A test that never releases it fails at its release instead of hanging here.
        gave_up_ = !hold_cv_.wait_for(lock, kPatience, [&] { return released_; });
        returned_ = true;
        hold_cv_.notify_all();
    }
    // Lets deliver() return, then waits until it has; false when it had stopped holding on its own.
    bool release(std::chrono::milliseconds timeout = kPatience) {
        std::unique_lock lock(hold_mu_);
        released_ = true;
        hold_cv_.notify_all();
        return hold_cv_.wait_for(lock, timeout, [&] { return returned_; }) && !gave_up_;
    }

private:
    std::mutex hold_mu_;
    std::condition_variable hold_cv_;
    bool released_ = false;
    bool returned_ = false;
    bool gave_up_ = false;
};

// A call of `name` with JSON arguments (or a raw byte body) and a capture.
template <class Capture = ReplyCapture>
platform::Invocation make_call(std::string name, std::string args_json, std::shared_ptr<Capture>& capture,
                               std::optional<std::string> body = std::nullopt) {
    capture = std::make_shared<Capture>();
    platform::Invocation call;
    call.request.name = std::move(name);
    call.request.args_json = std::move(args_json);
    call.request.body = std::move(body);
    call.resolver = platform::Resolver(capture);
    return call;
}

inline std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace velta::test
