#pragma once
// A command's answer kept until its body has returned: the page, and a test
// that drops the state on the answer, may let the application state go as
// soon as the answer arrives, and nothing of the body (a lock guard, a
// watcher restart, an event) may still be running then. An answer given
// after the body returned (by a task the body started) goes out at once.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/shell/invocation.h"

namespace velta::commands {

class HeldAnswer final : public platform::ReplySink {
public:
    explicit HeldAnswer(platform::Resolver to) : to_(std::move(to)) {}

    void deliver(bool ok, std::string json) override;
    // The body has returned: the answer it gave goes out now.
    void release();

private:
    struct Answer {
        bool ok = false;
        std::string json;
    };
    void forward(Answer answer);

    std::mutex mu_;
    bool released_ = false;
    std::optional<Answer> held_;
    platform::Resolver to_;
};

// Gives `call` a resolver that holds its answer; release() the result once
// the body has returned.
std::shared_ptr<HeldAnswer> hold_answer(platform::Invocation& call);

}  // namespace velta::commands
