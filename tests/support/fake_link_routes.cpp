#include "support/fake_link_routes.h"

#include "json/convert.h"

namespace velta::test {

FakeLinkRoutes::FakeLinkRoutes(FakeMakerServices& services) {
    // The handlers capture this shared_ptr, not the object, so the script lives as long as they
    // do.
    auto state = state_;
    services.route(ServiceBase::Api, "POST", "/v1/links/resolve", [state](RouteCall& c) {
        std::lock_guard lock(state->mu);
        const auto auth = c.request.header("authorization");
        const bool key = auth && *auth == "Bearer " + state->script.api_key;
        if (!key && !c.session_account()) return not_authenticated();
        auto body = c.json_body();
        const json::Value* url = body && body->is_object() ? body->if_object()->find("url") : nullptr;
        if (!url || !url->is_string()) return error_reply(400, "invalid_request");
        auto it = state->script.resolutions.find(*url->if_string());
        if (it != state->script.resolutions.end()) return it->second;
        if (state->script.otherwise) return *state->script.otherwise;
        return value_reply(200, json::Value(json::Object{{"url", *url->if_string()}, {"hops", 0}}));
    });
    services.route(ServiceBase::Api, "GET", "/v1/links/rules", [state](RouteCall& c) {
        std::lock_guard lock(state->mu);
        const LinkScript& s = state->script;
        if (!s.rules) return error_reply(404, "not_found");
        // The tag is tested first because an absent header would compare equal to an absent tag
        // and give a 304.
        if (s.etag && c.request.header("if-none-match") == s.etag) return FakeReply{304, {}, "", {}, "Not Modified"};
        FakeReply reply = json_reply(200, *s.rules);
        if (s.etag) reply.headers.emplace_back("ETag", *s.etag);
        return reply;
    });
}

}  // namespace velta::test
