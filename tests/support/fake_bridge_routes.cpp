/*
 * Answers the two bridge lookups from tables that a test fills through code() and ticket(). Both
 * routes go through one helper, which checks the session, then the body, then the table. Requests
 * and test calls may come from different threads, so one mutex guards both tables.
 */
#include "support/fake_bridge_routes.h"

namespace velta::test {

namespace {

FakeReply bridge_lookup(RouteCall& c, std::mutex& mu, const std::map<std::string, std::string>& table,
                        std::string_view key, std::string_view member) {
    if (!c.session_account()) return not_authenticated();
    auto body = c.json_body();
    const json::Value* v = body ? body->find(key) : nullptr;
    if (!v || !v->is_string()) return error_reply(400, "invalid_request");
    std::lock_guard lock(mu);
    auto it = table.find(v->as_string());
    if (it == table.end()) return error_reply(404, "not_found");
    return value_reply(200, json::Value(json::Object{{std::string(member), it->second}}));
}

}  // namespace

FakeBridgeRoutes::FakeBridgeRoutes(FakeMakerServices& services) {
    // The handlers hold the shared state, not this object, so the tables last as long as the
    // routes that read them.
    auto state = state_;
    services.route(ServiceBase::Api, "POST", "/v1/bridge/resolve", [state](RouteCall& c) {
        return bridge_lookup(c, state->mu, state->channels, "code", "channel");
    });
    services.route(ServiceBase::Api, "POST", "/v1/bridge/ticket", [state](RouteCall& c) {
        return bridge_lookup(c, state->mu, state->tickets, "channel", "ticket");
    });
}

void FakeBridgeRoutes::code(std::string code, std::string channel) {
    std::lock_guard lock(state_->mu);
    // A second call with the same code replaces its channel.
    state_->channels[std::move(code)] = std::move(channel);
}

void FakeBridgeRoutes::ticket(std::string channel, std::string ticket) {
    std::lock_guard lock(state_->mu);
    state_->tickets[std::move(channel)] = std::move(ticket);
}

}  // namespace velta::test
