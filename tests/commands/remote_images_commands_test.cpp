/*
 * Drives cache_remote_images through the dispatcher against local fake servers, then checks the
 * JSON answer, the requests made and the rows left in the database. Pictures arrive directly from
 * PictureHost or, once with_key() has stored an API key, through the fake proxy, paid by a token
 * from mint() or else by the key as bearer. Most tests compare the whole answer with result(), so
 * the order of its fields counts. The last test calls the function under the command itself,
 * because it needs a byte budget that the command's arguments do not offer.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/use_future.hpp>

#include "api/remote_images.h"
#include "api/tokens/image_token.h"
#include "api/tokens/token_refill.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/app_state_options.h"
#include "app/startup_state.h"
#include "commands/dispatch.h"
#include "core/base64.h"
#include "core/memory_credential_store.h"
#include "core/sha256_hex.h"
#include "core/task_strand.h"
#include "http/curl_engine.h"
#include "storage/db/accounts.h"
#include "storage/db/image_cache.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"
#include "support/fake_http_server.h"
#include "support/fake_image_routes.h"
#include "support/fake_maker_services.h"
#include "support/log_capture.h"
#include "support/reply_capture.h"

namespace velta::commands {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeProxyImage;
using test::FakeReply;
using test::ImageScript;
using test::SeenRequest;
using test::ServiceBase;

// Not a complete picture: the tests expect these bytes back unchanged, so nothing may decode them
// on the way. The hex escape ends at "P", which is not a hex digit.
const std::string kPng = "\x89PNG-picture";
// Well formed and with a size, because this one really is rendered to PNG.
const std::string kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="2"/>)";

// The form in which the answer carries a picture: "GIF89a" as image/gif becomes
// data:image/gif;base64,R0lGODlh.
std::string uri(const std::string& mime, const std::string& bytes) {
    return "data:" + mime + ";base64," +
           base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A credential store whose every read fails: loading the API access then fails.
class BrokenStore final : public CredentialStore {
public:
    Result<std::optional<std::string>> get(std::string_view, std::string_view) override {
        return AppError::keyring(KeyringError{KeyringError::Kind::NoStorageAccess, "locked"});
    }
    // Writes succeed, so only a path that reads a credential can fail; the route test uses this to
    // tell which calls load the access.
    Result<> set(std::string_view, std::string_view, std::string_view) override { return velta::ok(); }
    Result<> remove(std::string_view, std::string_view) override { return velta::ok(); }
};

// The picture host of the direct route: the reply set per target, else 404.
struct PictureHost {
    // The server's handler holds its own copies of these two pointers, so the map and its lock
    // live as long as the handler does. Both must stay declared above server, whose initializer
    // copies them.
    std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
    std::shared_ptr<std::map<std::string, FakeReply>> replies = std::make_shared<std::map<std::string, FakeReply>>();
    FakeHttpServer server{[mu = mu, replies = replies](const SeenRequest& r) {
        std::lock_guard lock(*mu);
        auto it = replies->find(r.target);
        return it == replies->end() ? FakeReply{404, {}, "", {}, "Not Found"} : it->second;
    }};
    // May be called while the server is running: the handler looks up and copies its reply under
    // the same lock. A second call for a target replaces its reply.
    void on(const std::string& target, FakeReply reply) {
        std::lock_guard lock(*mu);
        (*replies)[target] = std::move(reply);
    }
};

// A complete application with an open database and two accounts: "acc" signs in with a password,
// "google" with OAuth. No API key is stored at first, so calls take the direct route until
// with_key(). Declaration order matters, since app is built from rt and routes from services.
struct ImagesFixture {
    storage::testing::TempDir dir;
    Runtime rt{2, 4};
    app::AppHandle app{rt, nullptr};
    std::shared_ptr<CredentialStore> store;
    test::FakeMakerServices services;
    test::FakeImageRoutes routes{services};
    PictureHost host;
    app::AppState* state = nullptr;
    http::Environment http;

    explicit ImagesFixture(std::shared_ptr<CredentialStore> s = std::make_shared<MemoryCredentialStore>())
        : store(std::move(s)) {
        app::AppStateOptions options;
        options.credentials = store;
        http.engine = http::Engine::create(rt.executor());
        http.blocking = rt.blocking_executor();
        options.http = http;
        // The shipped image policy, admitting only the loopback picture host.
        net::FetchPolicy policy = api::remote_image_fetch_policy();
        const auto port = static_cast<std::uint16_t>(host.server.port());
        policy.address_filter = std::make_shared<const net::AddressFilter>([](const boost::asio::ip::address& a) {
            return a.is_v4() && a.to_v4() == boost::asio::ip::address_v4::loopback();
        });
        // The picture host listens on its own port, which must be listed beside 80 and 443 or
        // fetches from it would be refused.
        policy.allowed_ports = std::vector<std::uint16_t>{80, 443, port};
        policy.timeout = 2s;
        options.remote_images.policy = policy;
        app.manage(app::AppState::create(dir.path(), std::move(options)));
        state = app.state();
        // Must come before set() and account() below, which both dereference the database.
        state->startup()->fill_database(storage::testing::open_or_die(state->db_path()));
        set("api_base_url", services.api_base_url());
        account("acc", AuthMethod::Password, std::nullopt);
        account("google", AuthMethod::Oauth, "google");
    }
    std::shared_ptr<storage::Db> db() { return state->startup()->database(); }
    // ASSERT_TRUE needs a function returning void, so the constructor can only use it through
    // helpers like this one. A failure here is recorded and ends the helper, not the test that
    // called it.
    void set(const std::string& key, const std::string& value) {
        ASSERT_TRUE(storage::db_set_setting(*db(), key, value).ok());
    }
    void account(std::string id, AuthMethod method, std::optional<std::string> provider) {
        Account a;
        a.id = id;
        a.email = id + "@example.org";
        a.auth_method = method;
        a.provider = std::move(provider);
        ASSERT_TRUE(storage::db_save_account(*db(), a, true).ok());
    }
    void with_key() { ASSERT_TRUE(store->set(kCredentialService, kMailApiKeyUser, "api-key-1").ok()); }
    std::string pic(const std::string& path) const { return host.server.base_url() + path; }

    // Sends one call and waits for its reply. URLs are escaped as JSON strings, but the account id
    // is pasted in as it is and must not hold quotes or backslashes. For example, images("acc",
    // {}, 50, true) sends {"accountId":"acc","urls":[],"maxMb":50,"forceDirect":true}.
    test::ReplyCapture::Reply images(const std::string& account, const std::vector<std::string>& urls,
                                     std::uint64_t max_mb = 50, bool force_direct = false) {
        std::string list = "[";
        // The list starts as "[", of length 1, so the first URL gets no comma and each later one
        // does.
        for (const auto& u : urls) list += (list.size() > 1 ? "," : "") + test::json_string(u);
        list += "]";
        std::shared_ptr<test::ReplyCapture> capture;
        platform::Invocation inv = test::make_call(
            "cache_remote_images",
            R"({"accountId":")" + account + R"(","urls":)" + list + R"(,"maxMb":)" + std::to_string(max_mb) +
                R"(,"forceDirect":)" + (force_direct ? "true" : "false") + "}",
            capture);
        EXPECT_TRUE(dispatch_command(app, inv));
        auto r = capture->wait();
        EXPECT_TRUE(r) << "cache_remote_images did not answer";
        return r.value_or(test::ReplyCapture::Reply{});
    }
    // Real tokens of the issuer's week, minted through the refill itself.
    void mint(std::uint64_t n) {
        routes.script([&](ImageScript& s) { s.batch_max = n; });
        // Hands the refill its access directly, so minting works whatever the credential store and
        // the api_base_url setting hold at that moment.
        auto load = [this](storage::Db&) -> Result<api::ApiAccess> {
            return api::ApiAccess{services.api_base_url(), std::string("api-key-1")};
        };
        api::TokenRefillEnv env{rt.executor(), rt.blocking_executor(), http, &app.clock(), load};
        // get() blocks the test thread while the coroutine runs on the runtime's own threads, so
        // env and the objects it points to are still alive when it ends.
        auto outcome = asio::co_spawn(task_strand(rt.executor()), api::run_token_refill(env, db()), asio::use_future).get();
        ASSERT_TRUE(std::holds_alternative<api::RefillMinted>(outcome));
        ASSERT_TRUE(storage::db_delete_old_image_tokens(*db(), routes.issuer_week()).ok());
    }
    std::int64_t stock() { return storage::db_count_image_tokens(*db(), routes.issuer_week()).value(); }
    // Counts from the fixture's start, so a test that wants one call's requests must note the size
    // beforehand. The filter leaves out other traffic on the same base, such as the refill's;
    // rfind with position 0 can match only at the start and so tests for a prefix.
    std::vector<SeenRequest> proxy_requests() {
        std::vector<SeenRequest> out;
        for (auto& r : services.requests(ServiceBase::Api))
            if (r.target.rfind("/v1/img", 0) == 0) out.push_back(r);
        return out;
    }
    // Clears the pictures scripted at the proxy and the cached images. Requests already recorded
    // stay, which lets the token test check at its end that no token was repeated across its
    // cases.
    void forget_requests_and_images() {
        routes.script([](ImageScript& s) { s.images.clear(); });
        ASSERT_TRUE(storage::db_clear_image_caches(*db()).ok());
    }
};

// Builds the exact answer text. quota and proxy_error go in as raw JSON, so a caller passes null
// bare but an error code with its quotes, as in "\"slow_down\"". The route gets its quotes here.
std::string result(const std::string& images, const char* route, const char* quota, const char* proxy_error,
                   int trackers, int failed) {
    return R"({"images":)" + images + R"(,"route":")" + route + R"(","quotaExceeded":)" + quota + R"(,"proxyError":)" +
           proxy_error + R"(,"trackers":)" + std::to_string(trackers) + R"(,"failed":)" + std::to_string(failed) + "}";
}

std::string one_image(const std::string& url, const std::string& mime, const std::string& bytes) {
    return R"([{"url":)" + test::json_string(url) + R"(,"dataUri":")" + uri(mime, bytes) + R"("}])";
}

TEST(CacheRemoteImages, TheRouteFollowsTheAccountTheCredentialAndForceDirect) {
    ImagesFixture f;
    // An empty URL list still reports the route chosen, so the choice can be tested without
    // fetching anything.
    EXPECT_EQ(f.images("acc", {}).json, result("[]", "direct", "false", "null", 0, 0));
    f.with_key();
    // Same application, same arguments, but a key stored in between: the access is looked up on
    // each call, not remembered from the first one.
    EXPECT_EQ(f.images("acc", {}).json, result("[]", "proxy", "false", "null", 0, 0));
    EXPECT_TRUE(api::token_refill_running()) << "a proxy call schedules a refill, even with no URL";
    EXPECT_EQ(f.images("acc", {}, 50, true).json, result("[]", "direct", "false", "null", 0, 0));
    EXPECT_EQ(f.images("google", {}).json, result("[]", "direct", "false", "null", 0, 0));
    EXPECT_EQ(f.images("nobody", {}).json, result("[]", "direct", "false", "null", 0, 0));
    // The refill is scheduled but has sent nothing so far, and an empty list makes no picture
    // request on either route.
    EXPECT_TRUE(f.services.requests().empty());

    // Google and unknown accounts never load the access; forceDirect still does.
    ImagesFixture broken(std::make_shared<BrokenStore>());
    EXPECT_TRUE(broken.images("google", {}).ok);
    EXPECT_TRUE(broken.images("nobody", {}).ok);
    EXPECT_FALSE(broken.images("acc", {}, 50, true).ok);
}

TEST(CacheRemoteImages, UrlsAreFilteredByTheirKeyAsGivenAndAmpersandsUnescapedOnlyOnTheWire) {
    ImagesFixture f;
    f.host.on("/a.png", FakeReply{200, {{"Content-Type", "image/png"}}, kPng});
    // Registered with a plain "&", the form in which the target must reach the server although the
    // link below spells it "&amp;".
    f.host.on("/q?x=1&y=2", FakeReply{200, {{"Content-Type", "image/gif"}}, "GIF89a"});
    const std::string spaced = " " + f.pic("/a.png");
    std::string upper = f.pic("/a.png");
    // Only the scheme's four letters change. URLs are told apart as written, so this one and the
    // spaced one are separate pictures although both fetch /a.png.
    upper.replace(0, 4, "HTTP");
    const std::string amp = f.pic("/q?x=1&amp;y=2");
    // Seven entries, three pictures: the cid, data and ftp links and the repeated URL are dropped
    // silently, which is why failed stays 0.
    auto got = f.images("acc", {"cid:part1", "data:image/png;base64,AAAA", "ftp://h/x.png", spaced, spaced, upper, amp});
    ASSERT_TRUE(got.ok) << got.json;
    // Only the tail is matched here; the pictures are looked up one by one below, so the order
    // they finish in does not matter.
    EXPECT_NE(got.json.find(R"("route":"direct","quotaExceeded":false,"proxyError":null,"trackers":0,"failed":0})"),
              std::string::npos)
        << got.json;
    for (const auto& u : {spaced, upper, amp}) EXPECT_NE(got.json.find(test::json_string(u)), std::string::npos) << u;
    // The cache key is the SHA-256 of the URL as given, "&amp;" and leading space included. A key
    // made from the cleaned-up form would miss these rows.
    EXPECT_TRUE(storage::db_get_cached_image(*f.db(), sha256_hex(amp)));
    EXPECT_TRUE(storage::db_get_cached_image(*f.db(), sha256_hex(spaced)));
    std::vector<std::string> targets;
    for (const auto& r : f.host.server.requests()) targets.push_back(r.target);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/q?x=1&y=2"), 1);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/a.png"), 2) << "the spaced URL once, the upper-case one once";

    // Cached: the same answer again without any request.
    const std::size_t seen = f.host.server.request_count();
    auto again = f.images("acc", {amp});
    EXPECT_EQ(again.json, result(one_image(amp, "image/gif", "GIF89a"), "direct", "false", "null", 0, 0));
    EXPECT_EQ(f.host.server.request_count(), seen);
}

TEST(CacheRemoteImages, DirectAnswersAreTypedRenderedOrRefused) {
    ImagesFixture f;
    f.host.on("/page", FakeReply{200, {{"Content-Type", "text/html"}}, "<p>not svg</p>"});
    f.host.on("/pic.svg", FakeReply{200, {{"Content-Type", "image/svg+xml"}}, kSvg});
    f.host.on("/broken.svg", FakeReply{200, {{"Content-Type", "image/svg+xml"}}, "<svg"});
    auto html = f.images("acc", {f.pic("/page")});
    // A type that is not an image does not fail the picture: its bytes come back unchanged,
    // labelled image/png.
    EXPECT_EQ(html.json, result(one_image(f.pic("/page"), "image/png", "<p>not svg</p>"), "direct", "false", "null", 0, 0));
    auto svg = f.images("acc", {f.pic("/pic.svg")});
    ASSERT_TRUE(svg.ok);
    // The base64 of any PNG starts this way, so the check proves that the SVG was rendered without
    // depending on the renderer's exact bytes.
    EXPECT_NE(svg.json.find("data:image/png;base64,iVBOR"), std::string::npos) << svg.json;
    auto stored = storage::db_get_cached_image(*f.db(), sha256_hex(f.pic("/pic.svg")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->mime, "image/png");
    EXPECT_EQ(f.images("acc", {f.pic("/broken.svg")}).json, result("[]", "direct", "false", "null", 0, 1));
    // A failed rendering leaves no row, so the failure is not remembered as a picture.
    EXPECT_FALSE(storage::db_get_cached_image(*f.db(), sha256_hex(f.pic("/broken.svg"))));

    const auto mark = test::LogCapture::get().mark();
    // Two kinds of failure, both counted: the first address is refused by the filter before any
    // connection, the second gets the host's 404. Only the refusal leaves a log line.
    EXPECT_EQ(f.images("acc", {"http://10.0.0.5/x.png", f.pic("/missing")}).json, result("[]", "direct", "false", "null", 0, 2));
    const std::string logged = test::LogCapture::get().since(mark);
    EXPECT_NE(logged.find("image distante refusée : adresse non publique refusée : 10.0.0.5"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("/missing"), std::string::npos) << "a plain HTTP failure is not logged";
}

TEST(CacheRemoteImages, ProxyAnswersWithATokenAndTheTokensFate) {
    // Each case starts with one token in stock, which pays for the first request. bearer_retry
    // tells whether a second request, paid by the API key, must follow. IMG and TRACKER are short
    // names that the loop expands into full answers, since those need the URL.
    const struct {
        const char* name;
        std::optional<FakeReply> scripted;  // the token request's answer; none: the route's own
        std::string expected;               // route "proxy"
        std::int64_t stock_after;           // of one token in stock
        bool bearer_retry;
    } cases[] = {
        {"image", std::nullopt, "IMG", 0, false},
        {"tracker without a type", FakeReply{200, {{"x-velta-tracker", "yes"}}, "TRK"}, "TRACKER", 0, false},
        {"token spent", test::error_reply(401, "token_spent"), "IMG", 0, true},
        {"invalid token", test::error_reply(401, "invalid_token"), "IMG", 0, true},
        {"tokens unavailable", test::error_reply(503, "tokens_unavailable"), "IMG", 0, true},
        {"quota", test::error_reply(429, "quota_exceeded"), result("[]", "proxy", "true", "null", 0, 0), 0, false},
        {"rate limited", test::error_reply(429, "slow_down"), result("[]", "proxy", "false", "\"slow_down\"", 0, 0), 0, false},
        {"forbidden", test::error_reply(403, "forbidden"), result("[]", "proxy", "false", "\"forbidden\"", 0, 0), 0, false},
        {"other 401", test::error_reply(401, "no_account"), result("[]", "proxy", "false", "\"no_account\"", 0, 0), 0, false},
        {"internal", test::error_reply(500, "internal_error"), result("[]", "proxy", "false", "\"internal_error\"", 0, 0), 0, false},
        {"bad gateway", FakeReply{502, {{"Content-Type", "text/html"}}, "<html>Bad</html>", {}, "Bad Gateway"},
         result("[]", "proxy", "false", "null", 0, 1), 0, false},
        {"dropped", FakeReply{.hang_up = true}, result("[]", "proxy", "false", "\"unreachable\"", 0, 0), 0, false},
        // The proxy answered: a picture too large for the cap is a failed image, not an unreachable proxy.
        {"over the cap", FakeReply{200, {{"Content-Type", "image/png"}}, std::string(api::kProxyImageMaxBytes + 1, 'x')},
         result("[]", "proxy", "false", "null", 0, 1), 0, false},
    };
    ImagesFixture f;
    f.with_key();
    const std::string url = "https://news.example/pixel.png";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.forget_requests_and_images();
        f.routes.script([&](ImageScript& s) { s.images[url] = FakeProxyImage{"image/png", kPng, false}; });
        // Exactly one token matters: a second could pay for the retry in place of the bearer key,
        // or hide that the first was put back.
        if (f.stock() == 0) f.mint(1);
        ASSERT_EQ(f.stock(), 1);
        const std::size_t before = f.proxy_requests().size();
        // The scripted reply serves one request. After "token spent", for instance, the retry
        // already gets the picture set above, so the case expects IMG with no error.
        if (c.scripted) f.services.misbehave(ServiceBase::Api, "GET", "/v1/img", *c.scripted);
        auto got = f.images("acc", {url});
        std::string expected = c.expected;
        if (expected == "IMG") expected = result(one_image(url, "image/png", kPng), "proxy", "false", "null", 0, 0);
        // The tracker reply names no type, so image/png is assumed; the picture is still delivered
        // and is counted in trackers.
        if (expected == "TRACKER") expected = result(one_image(url, "image/png", "TRK"), "proxy", "false", "null", 1, 0);
        EXPECT_EQ(got.json, expected);
        EXPECT_EQ(f.stock(), c.stock_after) << "a token the proxy may have seen must not come back";
        auto sent = f.proxy_requests();
        ASSERT_EQ(sent.size() - before, c.bearer_retry ? 2u : 1u);
        EXPECT_EQ(sent[before].header("authorization")->rfind("PrivateToken token=", 0), 0u);
        EXPECT_EQ(sent[before].target, "/v1/img?u=https%3A%2F%2Fnews.example%2Fpixel.png");
        if (c.bearer_retry) {
            EXPECT_EQ(sent[before + 1].header("authorization"), std::optional<std::string>("Bearer api-key-1"));
        }
    }
    // No token ever reached the proxy twice.
    std::set<std::string> tokens;
    std::size_t with_token = 0;
    for (const auto& r : f.proxy_requests()) {
        const std::string auth = r.header("authorization").value_or("");
        if (auth.rfind("PrivateToken", 0) != 0) continue;
        ++with_token;
        tokens.insert(auth);
    }
    // The set drops repeats and the counter does not: 13 token requests with one token used twice
    // would give 12 against 13.
    EXPECT_EQ(tokens.size(), with_token);
}

TEST(CacheRemoteImages, ATokenWhoseRequestNeverLeftStaysAndTheBearerColumnDiffers) {
    ImagesFixture f;
    f.with_key();
    f.mint(1);
    const std::string live = f.services.api_base_url();
    std::string closed;
    {
        // Destroyed at the end of the block, which leaves an address where nothing listens any
        // more.
        test::FakeMakerServices gone;
        closed = gone.api_base_url();
    }
    f.set("api_base_url", closed);
    // The answer reads "unreachable" just as for the dropped connection in the test above, yet
    // there the token was used up, since the proxy may have seen it.
    EXPECT_EQ(f.images("acc", {"https://news.example/a.png"}).json, result("[]", "proxy", "false", "\"unreachable\"", 0, 0));
    EXPECT_EQ(f.stock(), 1) << "a refused connection carried nothing: the token stays";
    f.set("api_base_url", live);

    // Without a token, the bearer pays and the token codes are plain failures.
    ASSERT_TRUE(storage::db_delete_old_image_tokens(*f.db(), 0).ok());
    // The cleanup above is given week 0 where mint() passes the issuer's week, and that empties
    // the stock. A token left over would pay for the next requests and change their outcome.
    ASSERT_EQ(f.stock(), 0);
    // With a token this 401 led to a retry; with the bearer there is nothing else to try, so the
    // code goes into proxyError. The 503 further down counts as one failed picture instead.
    f.services.misbehave(ServiceBase::Api, "GET", "/v1/img", test::error_reply(401, "token_spent"));
    EXPECT_EQ(f.images("acc", {"https://news.example/b.png"}).json,
              result("[]", "proxy", "false", "\"token_spent\"", 0, 0));
    f.services.misbehave(ServiceBase::Api, "GET", "/v1/img", test::error_reply(503, "tokens_unavailable"));
    EXPECT_EQ(f.images("acc", {"https://news.example/c.png"}).json, result("[]", "proxy", "false", "null", 0, 1));
    f.routes.script([](ImageScript& s) { s.bearer_quota = 0; });
    EXPECT_EQ(f.images("acc", {"https://news.example/d.png"}).json, result("[]", "proxy", "true", "null", 0, 0));
    // The call to the closed address never reached this server, so the requests recorded here are
    // the bearer ones alone.
    for (const auto& r : f.proxy_requests())
        EXPECT_EQ(r.header("authorization"), std::optional<std::string>("Bearer api-key-1"));
}

TEST(CacheRemoteImages, TheTrimKeepsTheNewestRunEvenWhenItDropsThisCallsImages) {
    ImagesFixture f;
    ASSERT_TRUE(storage::db_put_cached_image(*f.db(), "old", "https://old/", "image/png",
                                             std::vector<std::uint8_t>(100, 1), 1)
                    .ok());
    // 716,800 bytes: one such picture fits in 1 MB, two make 1,433,600 and do not.
    const std::string big(700 * 1024, 'x');
    f.host.on("/one", FakeReply{200, {{"Content-Type", "image/png"}}, big});
    f.host.on("/two", FakeReply{200, {{"Content-Type", "image/png"}}, big});
    auto zero = f.images("acc", {f.pic("/one")}, 0);
    ASSERT_TRUE(zero.ok);
    // The two rows are "old" and /one.
    EXPECT_EQ(storage::db_image_cache_totals(*f.db()).value().first, 2) << "maxMb 0 trims nothing";
    auto one = f.images("acc", {f.pic("/two")}, 1);
    ASSERT_TRUE(one.ok);
    EXPECT_NE(one.json.find(f.pic("/two")), std::string::npos) << "still answered though trimmed";
    // One big picture is left. The 100-byte "old" row would have fitted beside it, but the trim
    // stops at the first row that goes over and drops everything older, without looking for
    // smaller ones.
    EXPECT_EQ(storage::db_image_cache_totals(*f.db()).value(), (std::pair<std::int64_t, std::int64_t>{1, 700 * 1024}));
}

TEST(CacheRemoteImages, NoUrlStartsOnceTheCallsImagesHoldTheBudget) {
    ImagesFixture f;
    std::vector<std::string> urls;
    for (int i = 0; i < 12; ++i) {
        // Twelve pictures of 1000 bytes against a budget of 3000, so the third one to arrive fills
        // it.
        f.host.on("/p" + std::to_string(i), FakeReply{200, {{"Content-Type", "image/png"}}, std::string(1000, 'p')});
        urls.push_back(f.pic("/p" + std::to_string(i)));
    }
    auto fetcher = api::build_image_fetcher(f.http, f.state->remote_image_source());
    // The builder can return something other than a fetcher, and std::get below would then throw.
    ASSERT_TRUE(std::holds_alternative<net::Fetcher>(fetcher));
    api::RemoteImagesCall call{f.db(), f.rt.blocking_executor(), f.state->svg_renders(), std::get<net::Fetcher>(fetcher),
                               f.app.clock(), std::nullopt, std::nullopt, 3000};
    // get() waits for the result here, so urls and call are sure to outlive the coroutine that
    // works on them.
    auto got = asio::co_spawn(task_strand(f.rt.executor()), api::cache_remote_images(call, urls), asio::use_future).get();
    EXPECT_GE(got.images.size(), 3u);
    EXPECT_LE(got.images.size(), 3u + 3u) << "at most the URLs already in flight finish past the budget";
    // URLs that were never started count as failed: 4 pictures delivered means 8 failed.
    EXPECT_EQ(got.images.size() + got.failed, urls.size());
    // As many requests as pictures, so the URLs counted as failed never reached the host.
    EXPECT_EQ(f.host.server.request_count(), got.images.size());
}

}  // namespace
}  // namespace velta::commands
