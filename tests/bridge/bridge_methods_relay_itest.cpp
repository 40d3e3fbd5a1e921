// Every one of the 32 methods from the independent web client, through the
// fake relay and the native host's session loop, to the real dispatcher and
// method bodies over a store with a POP3 account (no mail server is needed:
// the account's servers are a closed loopback port) and a Google OAuth one.

#include <gtest/gtest.h>

#include <set>

#include <boost/asio/use_future.hpp>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "bridge/host_loop.h"
#include "commands/bridge/bridge_dispatch.h"
#include "core/runtime.h"
#include "core/task_strand.h"
#include "json/parse.h"
#include "json/writer.h"
#include "storage/storage_test_support.h"
#include "support/bridge_web_client.h"
#include "support/fake_relay.h"
#include "support/manual_clock.h"
#include "support/patience.h"

namespace velta::bridge {
namespace {

using namespace std::chrono_literals;

// The fake relay is built with this token and link() sends the same one, so both ends have to keep
// using this constant.
const std::string kToken = "session-token";

// Builds one command for the web client. insert_or_assign makes name win even if rest already
// holds an "op": web_op("call", {{"id", 1}}) gives an object with id 1 and op "call".
json::Value web_op(std::string name, json::Object rest = {}) {
    rest.insert_or_assign("op", std::move(name));
    return json::Value(std::move(rest));
}

// The call's method name and parameters live in this frame for the whole call.
Task<BridgeResult<json::Value>> relay_dispatch(app::AppHandle* app, std::string method, json::Value params,
                                               bool read_only, std::shared_ptr<BridgeMessageCache> cache) {
    co_return co_await commands::bridge_dispatch(*app, method, params, read_only, std::move(cache));
}

// Holds both ends of one paired session. Members are built in declaration order, so rt has to
// stand before app, which is constructed from it. The running session uses app, clock and control
// through pointers or handles, which is why the destructor ends it before the members go.
struct MethodsOverRelay {
    storage::testing::TempDir dir;
    Runtime rt{2, 2};
    app::AppHandle app{rt, nullptr};
    test::ManualClock clock;
    test::FakeRelay relay{kToken};
    test::BridgeWebClient web;
    std::shared_ptr<BridgeSession> session = std::make_shared<BridgeSession>();
    ControlPair control = make_control_channel();
    // Holds no state until start() launches the host session, so valid() tells whether there is a
    // session to wait for.
    std::future<void> done;

    // Prepares the store before a call can reach it: one database handle is opened, handed to the
    // startup state, then filled with the accounts "pop" and "goo".
    MethodsOverRelay() {
        app.manage(app::AppState::create(dir.path()));
        auto db = storage::testing::open_or_die(app.state()->db_path());
        app.state()->startup()->fill_database(db);
        storage::testing::add_account(*db, "pop");
        storage::testing::add_account(*db, "goo", "me@gmail.test");
        storage::testing::with(*db, [](storage::Connection& c) {
            // Without a WHERE clause this changes both accounts, so "goo" gets the loopback
            // servers too. The next statement then turns "goo" alone into a Google OAuth account.
            ASSERT_TRUE(c.execute("UPDATE accounts SET protocol = 'pop3', imap_host = '127.0.0.1', imap_port = 1, "
                                  "smtp_host = '127.0.0.1', smtp_port = 1")
                            .ok());
            ASSERT_TRUE(c.execute("UPDATE accounts SET auth_method = 'oauth', provider = 'google' WHERE id = 'goo'").ok());
        });
    }

    // Makes a fresh link on each use; start() needs one for joining and one for the session. It
    // points at the fixture's clock, so it must not outlive the fixture.
    RelayLink link() {
        RelayLink l;
        l.config.api_base = relay.api_base();
        l.config.session_token = kToken;
        l.clock = &clock;
        return l;
    }

    // Takes both sides from nothing to an active session: the web client opens a channel, the host
    // joins it, the two pair, and the host accepts. Each step waits for the event that the next
    // one depends on, and the first one missing returns false, leaving the destructor to clean up.
    bool start() {
        if (!web.started()) return false;
        web.send(web_op("open", {{"url", relay.api_base().replace(0, 4, "ws") + "/v1/bridge"}}));
        auto opened = web.next("opened");
        if (!opened) return false;
        const std::string channel = opened->find("channel")->as_string();
        auto joining = bridge_relay_message_handler(link(), channel);
        // get() blocks the test thread until the join has finished on the runtime's threads, so
        // the socket is ready before the web client's "peer" event is awaited.
        auto joined = asio::co_spawn(task_strand(rt.executor()), std::move(joining), asio::use_future).get();
        if (!std::holds_alternative<JoinedChannel>(joined)) return false;
        if (!web.next("peer")) return false;
        // The id "s1" given here is the one that HostAccept names further down; the two have to
        // stay equal.
        session->begin("s1", clock.system_now());
        BridgeHostInputs in;
        auto& j = std::get<JoinedChannel>(joined);
        in.socket = std::move(j.socket);
        in.resume_secret = j.resume_secret;
        in.link = link();
        in.channel = channel;
        // Channel and fingerprint come from the same "opened" event, so both describe this one web
        // client.
        in.expected_fingerprint = opened->find("fingerprint")->as_string();
        // The session object is shared, not moved: the coroutine advances its state while the test
        // thread reads it through info().
        in.session = session;
        in.control = control.receiver;
        // This lambda is a plain function that returns relay_dispatch's task. The coroutine frame
        // owns its own copies of the arguments and the app pointer, so nothing in it refers back
        // to the closure.
        in.services.dispatch = [app = &app](std::string m, json::Value p, bool ro, std::shared_ptr<BridgeMessageCache> cache) {
            return relay_dispatch(app, std::move(m), std::move(p), ro, std::move(cache));
        };
        // A coroutine lambda without captures, so its task does not depend on the closure staying
        // alive. It reports an empty list even though "goo" is an excluded account.
        in.services.excluded_accounts = []() -> Task<json::Value> { co_return json::Value(json::Array{}); };
        // State changes are dropped here because start() polls session->info() instead.
        in.services.emit = [](const BridgeSessionInfo&) {};
        in.services.calls = rt.executor();
        done = asio::co_spawn(task_strand(rt.executor()), bridge_host_session(std::move(in)), asio::use_future);
        web.send(web_op("pair"));
        if (!web.next("paired")) return false;
        // The web client's "paired" event says nothing about how far the host has come, so the
        // host's own state is awaited before the acceptance is sent.
        if (!relay.wait_until([&] { return session->info().state == BridgeSessionState::Verifying; }, test::kPatience))
            return false;
        control.sender.send(HostAccept{"s1", false});
        // Taking this first message off the queue matters: left there, it would be read by the
        // first call() as its reply.
        return web.next("message").has_value() &&
               relay.wait_until([&] { return session->info().state == BridgeSessionState::Active; }, test::kPatience);
    }

    // Sends one request and returns the "msg" part of the next message, or a null value after 30
    // seconds without one. It does not match ids, so calls must be made one at a time and the
    // caller compares the id. params has to be valid JSON, since the parse result is dereferenced
    // directly.
    json::Value call(int id, std::string method, std::string_view params) {
        web.send(web_op("call", {{"id", id}, {"m", std::move(method)}, {"p", *json::parse(params)}}));
        auto m = web.next("message", 30s);
        return m ? *m->find("msg") : json::Value();
    }

    // Runs before any member is destroyed, so the session can end while the app and clock it uses
    // still exist. The wait is bounded at 10 seconds so that a stuck session cannot hang the run,
    // and it is skipped when start() stopped before launching one.
    ~MethodsOverRelay() {
        control.sender.send(HostEnd{"revoked"});
        if (done.valid()) done.wait_for(10s);
    }
};

TEST(BridgeMethodsOverRelay, EveryMethodAnswersAsItsContractSays) {
    MethodsOverRelay f;
    if (!f.start()) {
        ADD_FAILURE() << "node or tests/bridge/web_client missing, or pairing failed: run tools/setup.sh";
        return;
    }
    // The members carry no braces so that a row can add its own: "{" + msg + R"(,"index":0})"
    // makes one object with four members.
    const std::string msg = R"("accountId":"pop","folder":"INBOX","uid":1)";
    // The reply for each call: a result's value, or the error's code and message.
    const struct {
        const char* method;
        std::string params;
        std::string answer;  // "" when any result or "failed" error will do
    } cases[] = {
        {"accounts", "{}", R"([{"color":null,"displayName":null,"email":"pop@example.org","excluded":false,"id":"pop"},)"
                           R"({"color":null,"displayName":null,"email":"me@gmail.test","excluded":true,"id":"goo"}])"},
        {"folders", R"({"accountId":"goo"})", "excluded_account excluded_account"},
        {"folders", R"({"accountId":"pop"})", ""},
        {"emails", R"({"accountId":"pop","folder":"INBOX"})", "[]"},
        {"thread", R"({"accountId":"pop","threadId":"0123456789abcdef"})", "[]"},
        {"threadPage", R"({"accountId":"pop","threadId":"0123456789abcdef","limit":0})", R"({"earlier":0,"messages":[]})"},
        {"email", "{" + msg + "}", ""},
        {"attachment", "{" + msg + R"(,"index":0})", ""},
        {"search", R"({"query":"bonjour"})", "[]"},
        {"unreadExtras", R"({"accountId":"pop"})", "{}"},
        {"receipts", R"({"accountId":"pop"})", "[]"},
        {"calendarStatus", "{" + msg + R"(,"eventUid":"ev1"})", ""},
        {"reactions", R"({"accountId":"pop","messageIds":[]})", "[]"},
        {"contacts", "{}", "[]"},
        {"drafts", R"({"accountId":"pop"})", "[]"},
        {"draftLosses", "{" + msg + "}", ""},
        {"prefs", "{}", "{}"},
        {"send", R"({"accountId":"pop","email":{"to":[]}})", "invalid_params to"},
        {"sendForward", R"({"accountId":"pop","email":{"to":["a@b.c"]}})", "invalid_params accountId"},
        {"replied", "{" + msg + R"(,"forwarded":true})", ""},
        {"move", "{" + msg + R"(,"target":"Archive"})", ""},
        {"archiveFolder", R"({"accountId":"pop","from":"INBOX"})", R"({"folder":null})"},
        {"delete", "{" + msg + "}", ""},
        {"markRead", "{" + msg + R"(,"read":true})", ""},
        {"flag", "{" + msg + R"(,"flagged":true})", ""},
        {"label", "{" + msg + R"(,"labelId":"l1","on":true})", ""},
        {"category", "{" + msg + R"(,"category":"spam"})", ""},
        {"block", R"({"entries":[5,"spam@x.test"]})", R"({"blocked":1,"moved":0,"ok":true})"},
        {"calendarRespond", "{" + msg + R"(,"partstat":"ACCEPTED"})", ""},
        {"react", "{" + msg + R"(,"emoji":" 👍 "})", ""},
        {"saveDraft", R"({"accountId":"pop","draft":{"key":"k","messageId":"","to":["a@b.c"],"subject":"s","body":"b"}})",
         R"({"copy":"local"})"},
        {"discardDraft", R"({"accountId":"pop","key":"k"})", R"({"ok":true})"},
        {"setPrefs", R"({"prefs":{"showReceipts":true}})", R"({"ok":true})"},
    };
    // There are 33 rows but "folders" appears twice, once for each account, so the set ends with
    // 32 names.
    std::set<std::string> seen;
    int id = 1;
    // The rows share one store and run in order. "drafts" expects [] and so must come before
    // "saveDraft", and "prefs" expects {} and so must come before "setPrefs".
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.params);
        seen.insert(c.method);
        const json::Value reply = f.call(id, c.method, c.params);
        ASSERT_TRUE(reply.is_object()) << "no reply";
        EXPECT_EQ(json::to_text(*reply.find("id")), std::to_string(id));
        const std::string t = reply.find("t")->as_string();
        // Both kinds of reply are reduced to one text: a result to its JSON, an error to code,
        // blank and message, as in "invalid_params to".
        std::string answer;
        if (t == "result") {
            answer = json::to_text(*reply.find("r"));
        } else {
            ASSERT_EQ(t, "error");
            const json::Value& e = *reply.find("e");
            answer = e.find("code")->as_string() + " " + e.find("message")->as_string();
            // With no expected answer any result passes, but an error must have the code "failed"
            // and a message other than "not_available".
            if (c.answer.empty()) {
                EXPECT_EQ(e.find("code")->as_string(), "failed") << answer;
                EXPECT_NE(e.find("message")->as_string(), "not_available") << answer;
            }
        }
        if (!c.answer.empty()) {
            EXPECT_EQ(answer, c.answer);
        }
        ++id;
    }
    EXPECT_EQ(seen.size(), 32u);
    // Several rows were answered with errors, and none of them may have ended the session.
    EXPECT_EQ(f.session->info().state, BridgeSessionState::Active);
    // What setPrefs stored is what prefs shows next.
    EXPECT_EQ(json::to_text(*f.call(id, "prefs", "{}").find("r")), R"({"showReceipts":true})");
}

}  // namespace
}  // namespace velta::bridge
