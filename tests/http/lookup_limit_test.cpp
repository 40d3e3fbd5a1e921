// Every name a request connects to is looked up by the program's lookup
// within the request's limit, never by curl's resolver on the engine's
// strand: a name server that never answers ends that request at its limit
// and holds nothing of the engine.

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>
#include <stop_token>

#include "core/task_strand.h"
#include "http/curl_engine.h"
#include "http/http_client.h"
#include "net/http_lookup.h"
#include "support/fake_http_server.h"
#include "support/manual_clock.h"
#include "support/name_lookups.h"

namespace velta::http {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeReply;
using test::SeenRequest;

// A PAC script or a WPAD server that never answers, until told to stop.
class HangingProxyResolver final : public ProxyResolver {
public:
    // Blocks its caller until the stop token fires, so the last case can end only if the request's
    // limit reaches this lookup as a stop request. The string returned afterwards just satisfies
    // the signature.
    std::string proxy_for(const std::string&, std::stop_token stop) override {
        std::mutex mu;
        std::condition_variable cv;
        // Constructed before the lock below is taken: if stop was already requested, the callback
        // runs right here in the constructor and would deadlock on a held mutex. Being declared
        // after mu and cv, it is also destroyed before them.
        std::stop_callback wake(stop, [&] {
            // Taking the mutex keeps the notification from falling between the waiter's check of
            // the predicate and its going to sleep, where it would be lost.
            std::lock_guard lock(mu);
            cv.notify_all();
        });
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return stop.stop_requested(); });
        stopped = true;
        return "http://proxy.test:3128";
    }
    // Atomic because the lookup may set it on another thread than the one where the test body
    // reads it.
    std::atomic<bool> stopped = false;
};

// Members are destroyed in reverse order, so the environment goes before the clock it points to,
// and the runtime whose executors it uses goes last.
struct Fixture {
    Runtime rt{1, 2};  // one worker: a held strand would hold every request
    test::ManualClock clock;
    test::TestLookups lookups;
    Environment env;

    Fixture() {
        env.engine = Engine::create(rt.executor());
        env.blocking = rt.blocking_executor();
        env.lookup = net::http_lookup(net::LookupLane::web_requests, lookups.never_answering());
        env.clock = &clock;
    }
    std::future<Outcome> start(const Client& client, Request request) {
        // The coroutine runs on a strand of its own and reports through a future, which lets the
        // test thread move the clock meanwhile. The client has to outlive that future.
        return asio::co_spawn(task_strand(rt.executor()), client.send(std::move(request)), asio::use_future);
    }
};

TEST(HttpLookupLimit, ANameThatNeverAnswersEndsTheRequestAtItsLimitAndHoldsNothingOfTheEngine) {
    auto hanging_proxy = std::make_shared<HangingProxyResolver>();
    struct Case {
        const char* what;
        ClientOptions options;
        Request request;
        std::shared_ptr<ProxyResolver> proxy;  // none: direct
        // The limit that should fire. Where a case sets several, it is the shortest that applies:
        // 3s to connect wins over a 30s timeout.
        Duration limit;
    } cases[] = {
        {"the client's limit", {.timeout = 8s}, {.url = "https://api.stuck.test/v1/status"}, nullptr, 8s},
        {"the request's limit",
         {.timeout = 30s},
         {.method = "POST", .url = "https://oauth.stuck.test/token", .body = std::string("a=1"), .timeout = 2s},
         nullptr,
         2s},
        {"the connect limit", {.timeout = 30s, .connect_timeout = 3s}, {.url = "http://dav.stuck.test:8080/"}, nullptr,
         3s},
        {"a download's stall limit",
         {.timeout = 30s},
         {.url = "https://updates.stuck.test/artefact",
          .timeout = 0ms,
          .body_sink = [](const BodyHead&, std::string_view) { return SinkAnswer::Taken; },
          .stall_limit = 5s},
         nullptr,
         5s},
        {"a proxy's name", {.timeout = 4s}, {.url = "https://api.example.org/"},
         fixed_proxy_resolver("http://proxy.stuck.test:3128"), 4s},
        {"a SOCKS proxy that leaves the name to us", {.timeout = 4s}, {.url = "https://api.stuck.test/"},
         fixed_proxy_resolver("socks5://127.0.0.1:1"), 4s},
        {"a proxy lookup that hangs", {.timeout = 6s}, {.url = "https://api.example.org/"}, hanging_proxy, 6s},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh runtime, engine and clock for each case, so time advanced or work left by one
        // cannot reach the next.
        Fixture f;
        f.env.proxy = c.proxy;
        FakeHttpServer server([](const SeenRequest&) { return FakeReply{200, {}, "answered"}; });
        Client client(f.env, c.options);
        auto stuck = f.start(client, c.request);
        // The lambda only describes an outcome that came too early: the error's text, or
        // "answered" for a response.
        ASSERT_TRUE(test::ends_at_limit(f.clock, stuck, c.limit, [](const Outcome& early) {
            return std::holds_alternative<HttpError>(early) ? std::get<HttpError>(early).text : "answered";
        }));
        Outcome outcome = stuck.get();
        ASSERT_TRUE(std::holds_alternative<HttpError>(outcome));
        const auto& e = std::get<HttpError>(outcome);
        EXPECT_EQ(e.text, "operation timed out");
        EXPECT_TRUE(e.timed_out);
        // The name was still unresolved, so no connection existed that could have carried any of
        // the request.
        EXPECT_FALSE(e.request_sent);

        // The engine was never held: another request answers at once.
        auto next = f.start(client, {.url = server.base_url() + "/next"});
        // This wait is in real time, unlike the limits above, which follow the manual clock.
        ASSERT_EQ(next.wait_for(10s), std::future_status::ready) << "the engine is held";
        Outcome answered = next.get();
        ASSERT_TRUE(std::holds_alternative<Response>(answered)) << std::get<HttpError>(answered).text;
        EXPECT_EQ(std::get<Response>(answered).body, "answered");
    }
    // Only the last case uses this resolver. The flag is read after the loop, when that case's
    // fixture is already gone.
    EXPECT_TRUE(hanging_proxy->stopped) << "the proxy lookup was not told to stop";
}

}  // namespace
}  // namespace velta::http
