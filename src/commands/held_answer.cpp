/*
 * Keeps a command's answer until release() is called, then sends it through the original resolver.
 * hold_answer moves that resolver into the sink and puts the sink in its place, so code answering
 * through `call` needs no change.
 */
#include "commands/held_answer.h"

namespace velta::commands {

void HeldAnswer::deliver(bool ok, std::string json) {
    {
        // The lock covers only the state; forward() runs after it is dropped, so the receiver
        // never runs under `mu_`.
        std::lock_guard lock(mu_);
        if (!released_) {
            held_ = Answer{ok, std::move(json)};
            return;
        }
    }
    forward(Answer{ok, std::move(json)});
}

void HeldAnswer::release() {
    std::optional<Answer> answer;
    {
        std::lock_guard lock(mu_);
        released_ = true;
        answer = std::move(held_);
        held_.reset();
    }
    if (answer) forward(std::move(*answer));
}

void HeldAnswer::forward(Answer answer) {
    if (answer.ok) {
        to_.resolve(std::move(answer.json));
    } else {
        to_.reject_json(std::move(answer.json));
    }
}

std::shared_ptr<HeldAnswer> hold_answer(platform::Invocation& call) {
    auto held = std::make_shared<HeldAnswer>(std::move(call.resolver));
    call.resolver = platform::Resolver(held);
    return held;
}

}  // namespace velta::commands
