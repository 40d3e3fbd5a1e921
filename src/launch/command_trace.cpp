/*
 * Times command answers by putting a logging sink in front of the call's own resolver. The wrapper
 * takes over that resolver, and on delivery logs the elapsed time and passes the JSON on to the
 * matching success or failure path.
 */
#include "launch/command_trace.h"

#include <chrono>
#include <memory>
#include <string>

#include "core/log.h"

namespace velta::app {

namespace {

class TracedReply final : public platform::ReplySink {
public:
    TracedReply(platform::Resolver inner, std::string name)
        : inner_(std::move(inner)), name_(std::move(name)), asked_(std::chrono::steady_clock::now()) {}

    void deliver(bool ok, std::string json) override {
        // Measured from the wrapping of the call and before forwarding, so the inner resolver's
        // work is not counted. Fractions are dropped: 1.9 ms shows as 1.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked_).count();
        if (ok) {
            log::trace(kCommandTraceLog, "réponse : {} en {} ms", name_, ms);
            inner_.resolve(std::move(json));
        } else {
            log::trace(kCommandTraceLog, "échec : {} en {} ms", name_, ms);
            inner_.reject_json(std::move(json));
        }
    }

private:
    platform::Resolver inner_;
    std::string name_;
    std::chrono::steady_clock::time_point asked_;
};

}  // namespace

void trace_command_answer(platform::Invocation& call) {
    if (!log::enabled(log::Level::Trace, kCommandTraceLog)) return;
    // The resolver is moved out here and replaced just below, so the call stays answerable.
    auto sink = std::make_shared<TracedReply>(std::move(call.resolver), call.request.name);
    call.resolver = platform::Resolver(std::move(sink));
}

}  // namespace velta::app
