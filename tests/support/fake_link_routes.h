#pragma once
// The mail API's link routes on the stand-in for the maker's services:
// POST /v1/links/resolve (a session token or the API key below as bearer)
// and GET /v1/links/rules (no credential; 304 when If-None-Match equals the
// tag). Tests script the answers here; the stand-in records the requests.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/fake_maker_services.h"

namespace velta::test {

struct LinkScript {
    std::string api_key = "api-key-1";  // accepted as bearer beside the sessions
    // By the URL asked: the reply; unscripted URLs get `otherwise`, else
    // resolve to themselves in 0 hops.
    std::map<std::string, FakeReply> resolutions;
    std::optional<FakeReply> otherwise;
    // The rules document (the exact body) and its tag; no document: 404.
    std::optional<std::string> rules;
    std::optional<std::string> etag;
};

class FakeLinkRoutes {
public:
    explicit FakeLinkRoutes(FakeMakerServices& services);

    template <class F>
    void script(F&& f) {
        std::lock_guard lock(state_->mu);
        f(state_->script);
    }

private:
    struct State {
        std::mutex mu;
        LinkScript script;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velta::test
