// Each client family of the HTTP client, its host behind a name server that
// never answers: the call ends at its own limit with its connection
// time-out text, and the engine it shares answers the next request at once.

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <functional>
#include <future>

#include <unistd.h>

#include "api/api_settings.h"
#include "carddav/dav_client.h"
#include "commands/server_discovery.h"
#include "core/task_strand.h"
#include "http/curl_engine.h"
#include "lists/lists_client.h"
#include "net/http_lookup.h"
#include "oauth/token_requests.h"
#include "support/fake_http_server.h"
#include "support/manual_clock.h"
#include "support/name_lookups.h"
#include "updates/artefact/download.h"
#include "veltatransfer/directory/directory_http.h"

namespace velta {
namespace {

using namespace std::chrono_literals;

// What one case needs: a runtime, a clock moved by hand and an HTTP environment whose lookups
// never finish. The environment keeps a plain pointer to the clock member, so a Harness must not
// be copied or moved and must outlive the calls started with it.
struct Harness {
    Runtime rt{1, 2};  // one worker: a held strand would hold every call
    test::ManualClock clock;
    test::TestLookups lookups;
    http::Environment env;
    Harness() {
        // The engine sits in env, and the calls below build their clients from that env. This is
        // how the stuck call and the request after it come to share one engine.
        env.engine = http::Engine::create(rt.executor());
        env.blocking = rt.blocking_executor();
        // The lookup is built for the web_requests lane over a source that never answers, so a
        // call can only end through its own time limit.
        env.lookup = net::http_lookup(net::LookupLane::web_requests, lookups.never_answering());
        env.clock = &clock;
    }
};

// One call of a family; its failure text, or "ok".
using Call = std::function<Task<std::string>(Harness&)>;

// Serves the families whose result has ok() and an error with text(); the others below take their
// text out by hand.
template <class R>
std::string text_of(const R& r) {
    return r.ok() ? "ok" : r.error().text();
}

// The limit is given to the client here, not to the request. A client that cannot be built returns
// its own error text, which the table would report as a mismatch.
Task<std::string> carddav_call(Harness& h) {
    auto client = carddav::carddav_client(h.env, "me", "secret", {.timeout = 30s});
    if (!client.ok()) co_return client.error().text();
    auto asking = carddav::dav_request(*client, "PROPFIND", "https://dav.stuck.test/card/", "0", "<propfind/>");
    auto r = co_await std::move(asking);
    co_return text_of(r);
}

Task<std::string> oauth_call(Harness& h) {
    oauth::OAuthEnvironment env{h.env, oauth::build_provider_settings(), 20s};
    // Only Google's token address is replaced; the rest of the provider settings stay as built in.
    // The 20 s limit is the last member of the environment above.
    env.providers.google.token_url = "https://oauth2.stuck.test/token";
    http::Form form;
    form.emplace_back("grant_type", "refresh_token");
    auto asking = oauth::google_token_request(env, std::move(form));
    auto r = co_await std::move(asking);
    co_return text_of(r);
}

Task<std::string> lists_call(Harness& h) {
    // The base address and the 20 s limit travel in the context, and the endpoint takes the same
    // base from it, so the request goes to the stuck host.
    lists::ListsContext ctx{h.env, &h.clock, "https://lists.stuck.test", 20s};
    const http::Client client = lists::lists_http_client(ctx);
    const lists::ListsEndpoint endpoint{ctx.builtin_base, "token"};
    http::Request request = lists::lists_request("GET", endpoint, "/v1/lists");
    auto r = co_await lists::lists_send(ctx, client, std::move(request));
    co_return text_of(r);
}

Task<std::string> directory_call(Harness& h) {
    veltatransfer::DirectoryContext ctx{h.env, &h.clock, "https://directory.stuck.test", 15s};
    const http::Client client = veltatransfer::directory_http_client(ctx);
    http::Request request = veltatransfer::directory_request("GET", ctx.builtin_directory_base + "/v1/devices", "token");
    auto r = co_await veltatransfer::directory_send(ctx, client, std::move(request));
    // This result reports through failure().message, which text_of does not know.
    co_return r.ok() ? "ok" : r.failure().message;
}

// No limit is passed, so the 8 s in the table is the one the API code sets for itself. The error
// text also comes without a prefix, unlike the other families.
Task<std::string> mail_api_call(Harness& h) {
    const http::Client client = api::api_http_client(h.env);
    http::Request request{.url = "https://api.stuck.test/v1/status"};
    auto outcome = co_await api::api_send(client, std::move(request));
    if (auto* e = std::get_if<http::HttpError>(&outcome)) co_return e->text;
    co_return "ok";
}

Task<std::string> discovery_call(Harness& h) {
    const http::Client client = api::api_http_client(h.env);
    commands::DiscoveryRequest request{"https://api.stuck.test", "example.org"};
    // Uses the same client as mail_api_call but passes its own 10 s, and the table expects that
    // limit instead of 8 s.
    auto outcome = co_await commands::api_autoconfig(client, std::move(request), 10s);
    co_return outcome.config ? "ok" : outcome.error;
}

// A download is bounded by its stall limit, here 60 s without progress, which a lookup that never
// ends must also trigger.
Task<std::string> update_download_call(Harness& h) {
    updates::UpdateClient client;
    client.http = h.env;
    client.stall_limit = 60s;
    // The process id keeps two test processes running at once from sharing, and removing, the same
    // folder.
    auto dir = std::filesystem::temp_directory_path() / ("lookup-limit-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    updates::ProgressReporter reporter([](std::string_view, std::string_view) {}, h.clock);
    auto downloading = updates::download_artefact(client, "https://updates.stuck.test/artefact.bin", std::nullopt,
                                                  updates::ProgressSource::Complet, std::nullopt, reporter,
                                                  dir / "artefact");
    auto r = co_await std::move(downloading);
    // Removed before the result is examined, so the folder goes whether the download failed or
    // not.
    std::filesystem::remove_all(dir);
    if (auto* failure = updates::artefact_failure(r)) co_return updates::artefact_error_display(*failure);
    co_return "ok";
}

// Each case proves two things: the call ends at its limit with the family's text, and the engine
// still serves a request afterwards. The limits run on the manual clock, so a 60 s case need not
// take 60 s.
TEST(HttpClientFamilies, ANameThatNeverAnswersEndsEachCallAtItsLimit) {
    struct Case {
        const char* family;
        Call call;
        Duration limit;
        std::string text;
    } cases[] = {
        {"CardDAV", carddav_call, 30s, "serveur de contacts injoignable : operation timed out"},
        {"mail OAuth", oauth_call, 20s, "connexion à Google : operation timed out"},
        {"lists service", lists_call, 20s, "service de listes injoignable : operation timed out"},
        {"directory and sync", directory_call, 15s, "connexion à l'annuaire: operation timed out"},
        {"mail API", mail_api_call, 8s, "operation timed out"},
        {"server discovery", discovery_call, 10s, "détection indisponible : operation timed out"},
        {"update download (its stall limit)", update_download_call, 60s, "téléchargement : operation timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        // A new harness for each case starts with a fresh clock and an engine no earlier case has
        // touched.
        Harness h;
        test::FakeHttpServer server([](const test::SeenRequest&) { return test::FakeReply{200, {}, "answered"}; });
        // The call runs on the runtime's only worker while the test thread keeps the future and
        // drives the clock.
        auto stuck = asio::co_spawn(task_strand(h.rt.executor()), c.call(h), asio::use_future);
        // The lambda returns the text of a call that ended too early, so a failure can show what
        // it said.
        ASSERT_TRUE(test::ends_at_limit(h.clock, stuck, c.limit, [](const std::string& early) { return early; }));
        EXPECT_EQ(stuck.get(), c.text);

        // Same environment, so same engine and same silent lookup; this request succeeds because
        // the server's address needs no answer from that lookup.
        const http::Client next(h.env, {});
        auto answered = asio::co_spawn(task_strand(h.rt.executor()), next.send({.url = server.base_url() + "/next"}),
                                       asio::use_future);
        // This wait is in real time, unlike the limits above. It turns a blocked engine into a
        // failed check, where a bare get() would hang the test.
        ASSERT_EQ(answered.wait_for(10s), std::future_status::ready) << "the engine is held";
        const http::Outcome o = answered.get();
        // The error is read only when the assertion fails, which is when the outcome holds an
        // HttpError; reading it otherwise would throw.
        ASSERT_TRUE(std::holds_alternative<http::Response>(o)) << std::get<http::HttpError>(o).text;
    }
}

}  // namespace
}  // namespace velta
