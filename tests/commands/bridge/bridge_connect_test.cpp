// The bridge commands against the stand-in for the maker's services and the
// fake relay (which shares the API base, as the real relay does), with the
// independent web client on the other end.

#include <gtest/gtest.h>

#include "commands/veltatransfer/transfer_fixture.h"
#include "json/parse.h"
#include "support/bridge_web_client.h"
#include "support/fake_bridge_routes.h"
#include "support/fake_relay.h"
#include "support/patience.h"

namespace velta::commands::testing {
namespace {

using namespace std::chrono_literals;
using test::error_reply;
using test::FakeReply;
using test::json_reply;

// op is written last and replaces an op already present in rest.
json::Value web_op(std::string name, json::Object rest = {}) {
    rest.insert_or_assign("op", std::move(name));
    return json::Value(std::move(rest));
}

std::string member_text(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->is_string() ? m->as_string() : std::string("<none>");
}

// Takes what follows the last colon, so the base must end in its port: one ending in :8080 gives
// 8080.
int port_of(const std::string& base) { return std::stoi(base.substr(base.rfind(':') + 1)); }

// One profile signed in to the services, its API base on the relay, and the
// "bridge:host" events it emitted.
struct BridgeProfile {
    storage::testing::TempDir dir;
    // mu and events are declared before app so that they outlive it: members are destroyed in
    // reverse order, and the emitter given to app uses both.
    std::mutex mu;
    std::vector<json::Value> events;
    app::AppHandle app;
    app::AppState* state = nullptr;

    // The emitter captures this, so a BridgeProfile must stay at the address where it was built;
    // the unique_ptr from profile() provides that.
    BridgeProfile(Runtime& rt, const std::string& api_base, const FakeMakerServices& services, bool signed_in)
        : app(rt, [this](std::string_view name, std::string_view payload) -> Result<Unit> {
              // Other events are accepted and dropped. The lock guards against a test reading
              // events while a host emits.
              if (name == "bridge:host") {
                  std::lock_guard lock(mu);
                  events.push_back(json::parse(payload).value());
              }
              return Unit{};
          }) {
        app::AppStateOptions options;
        options.credentials = std::make_shared<MemoryCredentialStore>();
        http::Environment env;
        env.engine = http::Engine::create(rt.executor());
        env.blocking = rt.blocking_executor();
        options.http = env;
        app.manage(app::AppState::create(dir.path(), std::move(options)));
        state = app.state();
        state->startup()->fill_database(storage::testing::open_or_die(state->db_path()));
        auto db = state->startup()->database();
        EXPECT_TRUE(storage::db_set_setting(*db, "directory_base_url", services.directory_base_url()).ok());
        EXPECT_TRUE(storage::db_set_setting(*db, "api_base_url", api_base).ok());
        // Without the token the profile counts as signed out, since the credential store starts
        // empty as well.
        if (signed_in) {
            EXPECT_TRUE(
                storage::db_set_setting(*db, "directory_session_token", std::string(test::kDefaultSessionToken)).ok());
        }
    }
    Reply answer(const std::string& name, const std::string& args = "{}") {
        std::shared_ptr<ReplyCapture> capture;
        platform::Invocation inv = test::make_call(name, args, capture);
        EXPECT_TRUE(dispatch_command(app, inv)) << name;
        auto r = capture->wait();
        EXPECT_TRUE(r) << name << " did not answer";
        return r.value_or(Reply{});
    }
    // The last event once its state is `state`.
    std::optional<json::Value> event_with(std::string_view state_name) {
        // Searches all recorded events from the newest back, so an event with this state matches
        // even if others followed it. After kPatience the result is nullopt, which callers have to
        // check before dereferencing.
        const auto end = std::chrono::steady_clock::now() + velta::test::kPatience;
        while (std::chrono::steady_clock::now() < end) {
            {
                // The lock ends with this block, before the sleep, so that the emitter can add
                // events in between.
                std::lock_guard lock(mu);
                for (auto it = events.rbegin(); it != events.rend(); ++it)
                    if (member_text(*it, "state") == state_name) return *it;
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }
};

// Puts the fake relay in front of the fake services: profiles use the relay as their API base, and
// the relay forwards plain HTTP to the services. That is why api() sees, and misbehave() can
// steer, requests that were sent to the relay.
struct BridgeCommandsFixture : ServicesFixture {
    test::FakeRelay relay{std::string(test::kDefaultSessionToken)};
    test::FakeBridgeRoutes routes{services};
    BridgeCommandsFixture() { relay.forward_http_to(port_of(services.api_base_url())); }
    std::unique_ptr<BridgeProfile> profile(bool signed_in = true) {
        return std::make_unique<BridgeProfile>(rt, relay.api_base(), services, signed_in);
    }
    std::vector<test::SeenRequest> api() const { return services.requests(ServiceBase::Api); }
};

TEST_F(BridgeCommandsFixture, ResolveTicketAndEndpointAnswerAsTheServiceSays) {
    auto p = profile();
    routes.code("123456", "chan-from-code");
    routes.ticket("chan-from-code", "ticket-1");
    EXPECT_EQ(p->answer("bridge_resolve", R"({"code":"123456"})"), ok_reply(R"("chan-from-code")"));
    EXPECT_EQ(p->answer("bridge_ticket", R"({"channel":"chan-from-code"})"), ok_reply(R"("ticket-1")"));
    // Swapping the four letters http for ws turns http into ws and would turn https into wss, so a
    // TLS base stays a TLS address.
    EXPECT_EQ(p->answer("bridge_endpoint"), ok_reply("\"" + relay.api_base().replace(0, 4, "ws") + "/v1/bridge\""));

    // An entry without a scripted reply relies on how the fake service answers an unknown code or
    // channel, and its pattern is unused. The others script a 429, or a 200 without a usable text:
    // a channel sent as a number counts as unreadable, and so does a missing ticket.
    const struct {
        const char* command;
        const char* args;
        std::optional<FakeReply> scripted;
        const char* pattern;
        std::string want;
    } failures[] = {
        {"bridge_resolve", R"({"code":"999"})", std::nullopt, "",
         "unknown or expired code: display a new one in the browser"},
        {"bridge_ticket", R"({"channel":"gone"})", std::nullopt, "",
         "web session not found or expired: display a new code in the browser"},
        {"bridge_resolve", R"({"code":"123456"})", error_reply(429, "rate_limited"), "/v1/bridge/resolve",
         "too many attempts: wait a few minutes"},
        {"bridge_resolve", R"({"code":"123456"})", json_reply(200, R"({"channel":42})"), "/v1/bridge/resolve",
         "unreadable relay response"},
        {"bridge_ticket", R"({"channel":"chan-from-code"})", json_reply(200, R"({"other":"x"})"), "/v1/bridge/ticket",
         "unreadable relay response"},
    };
    for (const auto& f : failures) {
        if (f.scripted) services.misbehave(ServiceBase::Api, "POST", f.pattern, *f.scripted);
        EXPECT_EQ(p->answer(f.command, f.args), failed_reply(f.want)) << f.command << " " << f.args;
    }
    // A 429 to a ticket has no text of its own: the directory's error mapping says it.
    services.misbehave(ServiceBase::Api, "POST", "/v1/bridge/ticket", error_reply(429, "rate_limited"));
    Reply ticket = p->answer("bridge_ticket", R"({"channel":"chan-from-code"})");
    EXPECT_FALSE(ticket.ok);
    EXPECT_NE(ticket.json, failed_reply("too many attempts: wait a few minutes").json);
    // The code goes as typed, even empty.
    (void)p->answer("bridge_resolve", R"({"code":""})");
    EXPECT_EQ(api().back().body, R"({"code":""})");
    EXPECT_EQ(api().back().header("authorization"), "Bearer " + std::string(test::kDefaultSessionToken));

    // Signed out: refused before any request; the relay's address needs no token.
    auto out = profile(false);
    // Must be unchanged after the three refusals below, which shows that the token is checked
    // before anything is sent.
    const auto before = api().size();
    EXPECT_EQ(out->answer("bridge_resolve", R"({"code":"1"})"), failed_reply("not signed in to the Corvane directory"));
    EXPECT_EQ(out->answer("bridge_ticket", R"({"channel":"c"})"), failed_reply("not signed in to the Corvane directory"));
    EXPECT_EQ(out->answer("bridge_host_connect", R"({"input":"1"})"),
              failed_reply("not signed in to the Corvane directory"));
    EXPECT_EQ(api().size(), before);
    EXPECT_TRUE(out->answer("bridge_endpoint").ok);
}

TEST_F(BridgeCommandsFixture, AnApiBaseInClearIsRefusedUnlessLoopback) {
    auto p = profile();
    ASSERT_TRUE(storage::db_set_setting(*p->state->startup()->database(), "api_base_url", "http://relay.example.org").ok());
    // The configuration falls back to the built-in TLS base, or the bridge refuses the clear one.
    Reply endpoint = p->answer("bridge_endpoint");
    ASSERT_TRUE(endpoint.ok);
    // rfind with position 0 tests the start of the text, and the leading quote belongs to the JSON
    // string.
    EXPECT_EQ(endpoint.json.rfind("\"wss://", 0), 0u) << endpoint.json;
}

// Walks one profile through two sessions: paired by text, replaced through a code, accepted
// read-only, revoked, then two failed connects. The steps build on one another, and the waits for
// peer, paired and the host events keep them in order.
TEST_F(BridgeCommandsFixture, ConnectFromATextOrACodeReplacesTheRunningHost) {
    auto p = profile();
    test::BridgeWebClient first;
    test::BridgeWebClient second;
    // A missing web client is a failure and not a skip, so the test cannot pass without having
    // run.
    if (!first.started()) {
        ADD_FAILURE() << "node or tests/bridge/web_client missing: run tools/setup.sh";
        return;
    }
    const std::string relay_url = relay.api_base().replace(0, 4, "ws") + "/v1/bridge";
    first.send(web_op("open", {{"url", relay_url}}));
    auto opened = first.next("opened");
    ASSERT_TRUE(opened);

    // From the pasted text, blanks around it: no resolve request.
    const auto api_before = api().size();
    // to_text escapes the newline; pasted into the arguments raw, it would make them invalid JSON.
    Reply connected = p->answer("bridge_host_connect", json::to_text(json::Value(json::Object{
                                                           {"input", "  " + member_text(*opened, "pairing") + "\n"}})));
    ASSERT_TRUE(connected.ok) << connected.json;
    auto record = json::parse(connected.json).value();
    EXPECT_EQ(member_text(record, "state"), "waiting_web");
    EXPECT_EQ(member_text(record, "pairing"), "text");
    // Nothing has happened since the host started, so both times are equal in a fresh record.
    EXPECT_EQ(*record.find("startedAt"), *record.find("lastActivity"));
    EXPECT_EQ(api().size(), api_before);
    ASSERT_TRUE(first.next("peer"));
    first.send(web_op("pair"));
    auto paired = first.next("paired");
    ASSERT_TRUE(paired);
    auto verifying = p->event_with("verifying");
    ASSERT_TRUE(verifying);
    // The host's verification text has to equal the code reported by the web client, which is a
    // separate implementation.
    EXPECT_EQ(member_text(*verifying, "verification"), member_text(*paired, "code"));

    // A code for the second browser: the first host ends "replaced" first.
    second.send(web_op("open", {{"url", relay_url}}));
    auto opened2 = second.next("opened");
    ASSERT_TRUE(opened2);
    // The code is tied to the channel that the second browser opened, so resolving it leads the
    // new host there.
    routes.code("424242", member_text(*opened2, "channel"));
    Reply by_code = p->answer("bridge_host_connect", R"({"input":"424242"})");
    ASSERT_TRUE(by_code.ok) << by_code.json;
    EXPECT_EQ(member_text(json::parse(by_code.json).value(), "pairing"), "code");
    auto replaced = p->event_with("ended");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(member_text(*replaced, "endReason"), "replaced");
    // The record equals the one returned by the second connect, so the end of the first host has
    // not cleared or overwritten it.
    EXPECT_EQ(p->answer("bridge_host_info").json, by_code.json);

    // Accepted read-only: writes are refused, unknown names answered as such.
    ASSERT_TRUE(second.next("peer"));
    second.send(web_op("pair"));
    ASSERT_TRUE(second.next("paired"));
    ASSERT_TRUE(p->event_with("verifying"));
    EXPECT_EQ(p->answer("bridge_host_accept", R"({"readOnly":true})"), ok_reply("null"));
    auto accept = second.next("message");
    ASSERT_TRUE(accept);
    EXPECT_EQ(member_text(*accept->find("msg"), "t"), "accept");
    ASSERT_TRUE(p->event_with("active"));
    second.send(web_op("call", {{"id", 1}, {"m", "send"}}));
    auto write = second.next("message");
    ASSERT_TRUE(write);
    // Members appear in alphabetical order in this text, e before id before t, and id repeats the
    // id of the call.
    EXPECT_EQ(json::to_text(*write->find("msg")), R"({"e":{"code":"read_only","message":"read_only"},"id":1,"t":"error"})");
    // Sent while still read-only: a name that is not known gets unknown_method and not read_only.
    second.send(web_op("call", {{"id", 2}, {"m", "Folders"}}));
    auto unknown = second.next("message");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(member_text(*unknown->find("msg")->find("e"), "code"), "unknown_method");

    EXPECT_EQ(p->answer("bridge_host_revoke"), ok_reply("null"));
    // Revoking also tells the web end, with a bye that carries the same reason as the host's own
    // ended event.
    auto bye = second.next("message");
    ASSERT_TRUE(bye);
    EXPECT_EQ(json::to_text(*bye->find("msg")), R"({"reason":"revoked","t":"bye"})");
    auto revoked = p->event_with("ended");
    ASSERT_TRUE(revoked);
    EXPECT_EQ(member_text(*revoked, "endReason"), "revoked");

    // An unknown code, and a relay that refuses the join: nothing installed.
    EXPECT_EQ(p->answer("bridge_host_connect", R"({"input":"000000"})"),
              failed_reply("unknown or expired code: display a new one in the browser"));
    // The code below does resolve, so the error comes from the join itself and is passed on in the
    // relay's words.
    relay.refuse_joins("not_authenticated");
    routes.code("111111", member_text(*opened2, "channel"));
    EXPECT_EQ(p->answer("bridge_host_connect", R"({"input":"111111"})"), failed_reply("not_authenticated"));
    // The revoked host is gone, and neither failed connect has left one behind.
    EXPECT_EQ(p->answer("bridge_host_info"), ok_reply("null"));
}

}  // namespace
}  // namespace velta::commands::testing
