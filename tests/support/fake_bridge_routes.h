#pragma once
// The API's bridge endpoints on the stand-in for the maker's services:
// POST /v1/bridge/resolve turns a code into a channel, POST
// /v1/bridge/ticket gives a ticket for a channel; both need the session
// token and answer 404 {"error":"not_found"} for what they do not know.
// Other replies (429, 500, bodies of another shape) come through misbehave().

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "support/fake_maker_services.h"

namespace velta::test {

class FakeBridgeRoutes {
public:
    explicit FakeBridgeRoutes(FakeMakerServices& services);
    void code(std::string code, std::string channel);
    void ticket(std::string channel, std::string ticket);

private:
    struct State {
        std::mutex mu;
        std::map<std::string, std::string> channels;  // code -> channel
        std::map<std::string, std::string> tickets;   // channel -> ticket
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velta::test
