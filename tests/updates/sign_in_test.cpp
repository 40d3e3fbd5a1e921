// The sign-in against the fake identity provider with the browser played on
// real loopback sockets, the sign-in tokens' refresh and header choice, and
// unlock against the fake device registration. Time is a manual clock.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/runtime.h"
#include "core/thread_marks.h"
#include "http/curl_engine.h"
#include "support/browser_play.h"
#include "support/fake_oidc_provider.h"
#include "support/io_loop.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "updates/sign_in_tokens.h"
#include "updates/unlock.h"
#include "updates/zav_plugin.h"
#include "zav_fixture.h"

namespace velta::updates {
namespace {

using namespace std::chrono_literals;
using testing::ZavFixture;

// Runs the sign-in, the token refresh and the unlock over real loopback sockets, while their time
// limits follow a clock that the tests move by hand. SignInFixture wires the loop, the fake
// provider and the played browser into the plugin state. A test then either runs a task to its
// end, or starts it, turns the loop until the expected waits are pending and advances the clock.
// Outcomes are read from the returned value, the requests the fakes recorded and the files in the
// plugin directory. The last tests go through the plugin's command entry, once from a separate
// window thread.
constexpr std::int64_t kNow = 1'800'000'000;

// One request on a fresh connection; everything until the peer closes.
std::string raw_exchange(int port, const std::string& request) {
    // These calls block, so a listener served by the test's loop has to be visited from another
    // thread; on the loop's own thread both sides would wait for each other.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        // The failure comes back as text, so it shows up in the compared replies.
        return "connect failed";
    }
    // MSG_NOSIGNAL keeps a peer that has already closed from ending the test process with SIGPIPE.
    if (!request.empty()) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// "http://127.0.0.1:P/path?q" into P and "/path?q".
std::pair<int, std::string> split_url(const std::string& url) {
    const auto host = url.find("127.0.0.1:") + 10;
    const auto slash = url.find('/', host);
    return {std::stoi(url.substr(host, slash - host)), url.substr(slash)};
}

// Returns the value still percent-encoded, or an empty string when the name is absent. In
// "?a=1&state=ST&b=2" the name state is found at 5 and the next & at 13, so 13 - 5 - 5 - 1 = 2
// characters are taken: ST. A last parameter runs to the end of the text.
std::string query_value(const std::string& url, const std::string& name) {
    const auto at = url.find(name + "=");
    if (at == std::string::npos) return {};
    const auto end = url.find('&', at);
    return url.substr(at + name.size() + 1, end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
}

// The loop outlives everything that holds the HTTP engine.
struct LoopFirst {
    test::IoLoop loop;
};

// Bases are built in the order listed and destroyed in reverse, which is what LoopFirst relies on.
// With the two swapped, the loop would be gone while zav still held an engine made on its
// executor.
struct SignInFixture : LoopFirst, ZavFixture {
    test::ManualClock clock;
    test::FakeOidcProvider provider;
    std::shared_ptr<test::BrowserPlay> browser;

    SignInFixture() {
        // Token expiry is judged by this clock, so the tests can store expiries relative to kNow.
        clock.set_system_now(SystemTime(std::chrono::seconds(kNow)));
        zav->sign_in.http.engine = http::Engine::create(loop.executor());
        // The address of a member is handed over, so the fixture has to stay where it was built.
        zav->sign_in.clock = &clock;
        zav->config.authentik = AuthentikConfig{provider.issuer(), "corvane-test-client"};
        // Comes after the engine assignment, because the browser is given the same HTTP settings
        // that the sign-in uses.
        browser = std::make_shared<test::BrowserPlay>(zav->sign_in.http, loop.executor());
        zav->sign_in.open_browser = browser->opener();
    }

    template <class T>
    T run(Task<T> task) {
        return loop.run(std::move(task));
    }
    // Signs in, then stores the tokens through the blocking pool. A failed sign-in returns before
    // the store, so an earlier token file stays as it was.
    Task<PluginResult<>> login_task() {
        // The client points at this local, which lives in the coroutine's frame and so stays valid
        // across the awaits.
        http::Client http(zav->sign_in.http, {});
        OidcClient client{&http, zav->config.authentik->issuer, zav->config.authentik->client_id, &clock};
        auto signing_in = oidc_login(client, zav->sign_in);
        auto tokens = co_await std::move(signing_in);
        if (!tokens) co_return tokens.error();
        // The lambda borrows tokens by reference. That holds because the coroutine stays
        // suspended, with tokens in its frame, until the store has finished.
        auto storing = run_blocking(zav->sign_in.http.blocking,
                                    [this, &tokens] { return store_signin_tokens(zav->files, tokens.value()); });
        co_return co_await std::move(storing);
    }
    // Gives the one Authorization value, or an empty string when no header is chosen. This is more
    // than a read: a call may ask the provider for new tokens and rewrite the token file.
    std::string header_value() {
        auto headers = run(update_auth_headers(zav->config, zav->files, zav->sign_in));
        if (headers.empty()) return "";
        EXPECT_EQ(headers.size(), 1u);
        EXPECT_EQ(headers[0].name, "Authorization");
        return headers[0].value;
    }
};

TEST(SignInReplies, AreByteForByteTheFixedTexts) {
    EXPECT_EQ(callback_not_found_reply(), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(callback_not_found_reply().size(), 64u);
    const std::string body =
        "<!doctype html><meta charset=utf-8><title>Connexion</title><body style=\"font-family:system-ui;margin:3rem\">"
        "<h1>Connexion réussie</h1><p>Vous pouvez fermer cet onglet et revenir à l'application.</p>";
    // The length is in UTF-8 bytes: é and à take two each, so 199 bytes hold 197 characters. A
    // Content-Length counted in characters would cut off the end of the page.
    ASSERT_EQ(body.size(), 199u);
    EXPECT_EQ(callback_success_reply(),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 199\r\nConnection: "
              "close\r\n\r\n" +
                  body);
}

TEST(SignInUrl, KeepsAnExistingQueryAndEncodesTheParameters) {
    // The endpoint already has a query, so the parameters are joined with &; a second ? would
    // become part of the tenant value. A space is written as +, while the colons and slashes of
    // the redirect address become %3A and %2F.
    auto url = authorization_url("https://id.example/authorize?tenant=a", "client 1",
                                 "http://127.0.0.1:4000/callback", "CH", "ST");
    ASSERT_TRUE(url);
    EXPECT_EQ(url.value(),
              "https://id.example/authorize?tenant=a&response_type=code&client_id=client+1&redirect_uri=http%3A%2F%"
              "2F127.0.0.1%3A4000%2Fcallback&scope=openid+profile+email+offline_access&code_challenge=CH&code_"
              "challenge_method=S256&state=ST");
    EXPECT_FALSE(authorization_url("/relative", "c", "r", "x", "s"));
    // Order and duplicates are kept, and the bare x counts as a pair, which makes five. A plus
    // sign has to become a space before %2B is decoded, or a%2Bb would end up as "a b" instead of
    // a+b.
    const auto pairs = parse_query_pairs("state=a%2Bb&code=1&code=2&x&state=z+y");
    ASSERT_EQ(pairs.size(), 5u);
    EXPECT_EQ(pairs[0].second, "a+b");
    EXPECT_EQ(pairs[4].second, "z y");
}

TEST(SignInFlow, TheBrowserBringsTheCodeAndProtectedTokensAreStored) {
    SignInFixture f;
    auto result = f.run(f.login_task());
    ASSERT_TRUE(result) << result.error().text();
    // The end of the sign-in task does not mean that the browser has its page yet, so the loop
    // keeps turning until one has arrived.
    ASSERT_TRUE(f.loop.turn_until([&] { return f.browser->page_count() == 1; }));
    auto [status, page] = f.browser->wait_for_page();
    EXPECT_EQ(status, 200);
    EXPECT_NE(page.find("Connexion réussie"), std::string::npos);

    // The authorization request: the seven parameters in order, a 64-character
    // verifier behind an S256 challenge and a 32-character state.
    ASSERT_EQ(f.provider.authorizations().size(), 1u);
    const auto auth = f.provider.authorizations()[0];
    std::vector<std::string> names;
    for (const auto& [n, v] : auth) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope", "code_challenge",
                                               "code_challenge_method", "state"}));
    EXPECT_EQ(auth[3].second, "openid profile email offline_access");
    // The listener's port is not fixed, so just the two ends of the address are compared.
    EXPECT_TRUE(auth[2].second.starts_with("http://127.0.0.1:") && auth[2].second.ends_with("/callback"));
    EXPECT_EQ(auth[6].second.size(), 32u);
    const auto form = f.provider.token_forms().at(0);
    ASSERT_EQ(form.size(), 5u);
    EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
    // The token request must repeat the redirect address of the authorization request exactly,
    // port included.
    EXPECT_EQ(form[2].second, auth[2].second);
    EXPECT_EQ(form[4].first, "code_verifier");
    EXPECT_EQ(form[4].second.size(), 64u);

    const auto raw = f.get("jetons-authentik.json").value();
    // The provider's access tokens begin with "access-", as the loaded value below confirms, so
    // this text in the raw file would mean that the token was stored readable.
    EXPECT_EQ(raw.find("access-"), std::string::npos);
    EXPECT_EQ(ZavFixture::mode(f.plugin_dir() / "jetons-authentik.json"), 0600u);
    auto stored = load_signin_tokens(f.zav->files);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->access_token.starts_with("access-"));
    EXPECT_TRUE(stored->refresh_token);
    // The expiry is stored as an absolute time in seconds. The clock has not moved, so a lifetime
    // of 3600 gives 1800003600.
    EXPECT_EQ(stored->expires_at, static_cast<std::uint64_t>(kNow + 3600));
}

TEST(SignInFlow, StrayAndWrongRequestsDoNotEndTheWait) {
    SignInFixture f;
    std::string opened;
    // The two flags pass the turn between threads: silent_open says that the mute connection has
    // been tried, go_on that the clock has moved past its read limit. The replies vector needs no
    // lock, because it is read after the join.
    std::atomic<bool> silent_open{false}, go_on{false};
    std::vector<std::string> replies;
    std::thread visitor;
    // Takes the place of the played browser. It returns at once and leaves the traffic to a
    // thread, since waiting here would hold up the sign-in that has to answer that traffic.
    f.zav->sign_in.open_browser = [&](std::string url) -> Task<Result<>> {
        opened = url;
        // The browser and a few local pages knock on the listener.
        const std::string redirect = [&] {
            std::string r = query_value(url, "redirect_uri");
            for (std::size_t at; (at = r.find("%3A")) != std::string::npos;) r.replace(at, 3, ":");
            for (std::size_t at; (at = r.find("%2F")) != std::string::npos;) r.replace(at, 3, "/");
            return r;
        }();
        const int listener = split_url(redirect).first;
        const std::string state = query_value(url, "state");
        // url, listener and state are copied because this call returns while the thread still
        // runs. What is captured by reference belongs to the test, which joins the thread before
        // it ends.
        visitor = std::thread([&, url, listener, state] {
            // A connection that never speaks is dropped after its read limit.
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(listener));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            silent_open = true;
            while (!go_on) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ::close(fd);
            auto get = [&](const std::string& target) {
                return raw_exchange(listener, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            };
            // The first three requests miss the callback path or bring no parameters and get 404.
            // The next three bring a code or an error with a wrong or absent state and get 400.
            // Even access_denied must not end the wait without the right state, or an unrelated
            // page could cancel the sign-in.
            replies.push_back(get("/favicon.ico"));
            replies.push_back(get("/callback"));
            replies.push_back(get("/callback/x?state=" + state));
            replies.push_back(get("/callback?code=stolen&state=wrong"));
            replies.push_back(get("/callback?error=access_denied&state=wrong"));
            replies.push_back(get("/callback?code=nostate"));
            // Then the real consent.
            auto [provider_port, target] = split_url(url);
            const std::string consent = raw_exchange(provider_port, "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
            const auto loc = consent.find("Location: ");
            // The provider answers the consent with a redirect. The 10 is the length of "Location:
            // ", and the address runs to the end of that header line.
            const std::string location = consent.substr(loc + 10, consent.find("\r\n", loc) - loc - 10);
            // The genuine callback is sent as a POST and still gets the success page, so the path
            // and the state decide, not the method.
            replies.push_back(raw_exchange(
                listener, "POST " + split_url(location).second + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        });
        co_return Unit{};
    };
    std::optional<PluginResult<>> result;
    // Unlike run, start comes back before the task is done, which leaves the test free to move the
    // clock meanwhile.
    f.loop.start(f.login_task(), result);
    // The sign-in's own limit and the silent connection's read limit.
    ASSERT_TRUE(f.loop.turn_until([&] { return silent_open && f.clock.pending_waits() == 2; }));
    // Five seconds use up the read limit of the silent connection but not the 300 seconds of the
    // sign-in. go_on follows the advance, so the visitor does not close that socket before the
    // limit has passed.
    f.clock.advance(5s);
    go_on = true;
    ASSERT_TRUE(f.loop.turn_until([&] { return result.has_value(); }));
    // The sign-in can have its result while the last reply is still on its way to the visitor, so
    // the join has to come before the replies are counted.
    visitor.join();
    ASSERT_TRUE(*result) << result->error().text();

    ASSERT_EQ(replies.size(), 7u);
    const std::string not_found(callback_not_found_reply());
    const std::string bad_request(callback_bad_request_reply());
    EXPECT_EQ(replies[0], not_found);
    EXPECT_EQ(replies[1], not_found);
    EXPECT_EQ(replies[2], not_found);
    EXPECT_EQ(replies[3], bad_request);
    EXPECT_EQ(replies[4], bad_request);
    EXPECT_EQ(replies[5], bad_request);
    EXPECT_EQ(replies[6], callback_success_reply());
    EXPECT_TRUE(load_signin_tokens(f.zav->files));
}

TEST(SignInFlow, FailuresKeepTheEarlierTokenFile) {
    struct Row {
        const char* name;
        std::function<void(SignInFixture&)> setup;
        std::string text;
    };
    const Row rows[] = {
        {"denied", [](SignInFixture& f) { f.provider.script({.deny = true}); }, "Authentik a refusé : access_denied"},
        {"token refused",
         [](SignInFixture& f) {
             f.provider.script({.token_reply = test::FakeReply{400, {}, R"({"error":"invalid_grant"})"}});
         },
         R"(Authentik a refusé : {"error":"invalid_grant"})"},
        {"discovery missing",
         [](SignInFixture& f) { f.provider.script({.discovery_reply = test::FakeReply{404, {}, "", 0ms, "Not Found"}}); },
         "Authentik injoignable : HTTP 404"},
        {"plain issuer elsewhere",
         [](SignInFixture& f) { f.zav->config.authentik->issuer = "http://id.example/application/o/zav/"; },
         "réponse de connexion invalide : adresse sans TLS refusée : "
         "http://id.example/application/o/zav/.well-known/openid-configuration"},
    };
    for (const auto& r : rows) {
        SignInFixture f;
        // This is no valid token text and need not be: a failed login must leave the file alone,
        // so comparing its content is enough.
        f.put("jetons-authentik.json", "earlier");
        r.setup(f);
        auto result = f.run(f.login_task());
        ASSERT_FALSE(result) << r.name;
        EXPECT_EQ(result.error().kind(), PluginError::Kind::Login) << r.name;
        EXPECT_EQ(result.error().text(), r.text) << r.name;
        EXPECT_EQ(f.get("jetons-authentik.json"), "earlier") << r.name;
    }
}

TEST(SignInFlow, NoCallbackTimesOutAfterThreeHundredSeconds) {
    SignInFixture f;
    f.browser->abandon = true;
    std::optional<PluginResult<>> result;
    f.loop.start(f.login_task(), result);
    // The limit must be registered before the clock moves, otherwise its 300 seconds would start
    // from a later time. One wait is expected, as no connection has reached the listener.
    ASSERT_TRUE(f.loop.turn_until([&] { return f.clock.pending_waits() == 1; }));
    f.clock.advance(299s);
    // Gives a limit that fired too early the chance to show up; without these turns the check
    // below could pass just because nothing had run.
    for (int i = 0; i < 20; ++i) f.loop.turn();
    EXPECT_FALSE(result);
    // 299 + 1 is exactly 300, so the limit applies on reaching that time and not a moment later.
    f.clock.advance(1s);
    ASSERT_TRUE(f.loop.turn_until([&] { return result.has_value(); }));
    EXPECT_EQ(result->error().text(), "connexion non terminée à temps");
}

TEST(SignInTokens, TheTokenTextIsCompactAndStrictlyRead) {
    EXPECT_EQ(serialize_tokens({"a", std::nullopt, 5}), R"({"access_token":"a","refresh_token":null,"expires_at":5})");
    EXPECT_EQ(serialize_tokens({"a", "r", 5}), R"({"access_token":"a","refresh_token":"r","expires_at":5})");
    // Reading is looser than writing: outer spaces, another key order, an unknown key and a
    // missing refresh_token are accepted.
    EXPECT_TRUE(parse_tokens(R"( {"expires_at":5,"x":1,"access_token":"a"} )"));
    // The expiry must be present and a whole number that is not negative. Text after the object
    // and a repeated access_token are refused too.
    for (const char* bad : {R"({"access_token":"a"})", R"({"access_token":"a","expires_at":-1})",
                            R"({"access_token":"a","expires_at":1.5})", R"({"access_token":"a","expires_at":1} x)",
                            R"({"access_token":"a","access_token":"b","expires_at":1})", "not json"})
        EXPECT_FALSE(parse_tokens(bad)) << bad;
}

TEST(SignInTokens, SixtyOneSecondsIsFreshSixtyIsRefreshed) {
    SignInFixture f;
    // The tokens are stored directly, without a sign-in, so the provider has to be told of this
    // refresh token first.
    f.provider.accept_refresh("refresh-old");
    f.provider.script({.rotate_refresh = false, .expires_in = ""});
    ASSERT_TRUE(store_signin_tokens(f.zav->files, {"access-fresh", "refresh-old", kNow + 61}));
    EXPECT_EQ(f.header_value(), "Bearer access-fresh");
    // With 61 seconds left the token is used as it is, and the provider is not contacted, not even
    // for discovery.
    EXPECT_EQ(f.provider.request_count(), 0u);

    // Now kNow + 61 - (kNow + 1) = 60 seconds remain, which is no longer enough: a token must have
    // more than 60 left to be used unrefreshed.
    f.clock.advance(1s);
    const std::string refreshed = f.header_value();
    EXPECT_TRUE(refreshed.starts_with("Bearer access-")) << refreshed;
    EXPECT_NE(refreshed, "Bearer access-fresh");
    const auto form = f.provider.token_forms().at(0);
    EXPECT_EQ(form, (test::PostedForm{{"grant_type", "refresh_token"},
                                      {"refresh_token", "refresh-old"},
                                      {"client_id", "corvane-test-client"}}));
    auto stored = load_signin_tokens(f.zav->files);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->refresh_token, "refresh-old");  // the reply had none
    // The 300 seconds count from the moment of the refresh, one second after kNow, and not from
    // the old expiry: 1800000301.
    EXPECT_EQ(stored->expires_at, static_cast<std::uint64_t>(kNow + 1 + 300));
    EXPECT_EQ(f.get("jetons-authentik.json")->find("refresh-old"), std::string::npos);

    // A rotating provider replaces the refresh token.
    f.provider.script({.rotate_refresh = true});
    // This brings the time to kNow + 401, past the stored expiry of kNow + 301, so the next call
    // has to refresh.
    f.clock.advance(400s);
    (void)f.header_value();
    EXPECT_NE(load_signin_tokens(f.zav->files)->refresh_token, "refresh-old");
}

TEST(SignInTokens, FallsBackToTheDeviceTokenWhenNoSignInTokenServes) {
    SignInFixture f;
    // The blanks and the newline around the token are trimmed, and a readable file is accepted
    // although unlock writes a protected one.
    f.put("jeton", "  device-1 \n");
    EXPECT_EQ(f.header_value(), "Bearer device-1");  // no token file

    // Expired without a refresh token: nothing is asked, the file stays.
    ASSERT_TRUE(store_signin_tokens(f.zav->files, {"old", std::nullopt, kNow - 5}));
    const auto before = f.get("jetons-authentik.json");
    EXPECT_EQ(f.header_value(), "Bearer device-1");
    EXPECT_EQ(f.provider.request_count(), 0u);
    EXPECT_EQ(f.get("jetons-authentik.json"), before);

    // A refused refresh logs one warning and leaves the file for the next try.
    ASSERT_TRUE(store_signin_tokens(f.zav->files, {"old", "unknown-refresh", kNow - 5}));
    const auto stored = f.get("jetons-authentik.json");
    // Taken right before the call, so a warning logged earlier cannot satisfy the search.
    const auto mark = test::LogCapture::get().mark();
    EXPECT_EQ(f.header_value(), "Bearer device-1");
    const auto log = test::LogCapture::get().since(mark);
    EXPECT_NE(log.find("rafraîchissement Authentik impossible"), std::string::npos) << log;
    EXPECT_NE(log.find(R"(error="Authentik a refusé : {"error":"invalid_grant"}")"), std::string::npos) << log;
    EXPECT_EQ(f.get("jetons-authentik.json"), stored);

    // A plain token file from before protection is read.
    f.put("jetons-authentik.json", R"({"access_token":"plain","expires_at":1900000000})");
    // 1900000000 is later than kNow, so this token counts as fresh and no refresh is needed.
    EXPECT_EQ(f.header_value(), "Bearer plain");
    // Not configured: the token file is ignored.
    f.zav->config.authentik.reset();
    EXPECT_EQ(f.header_value(), "Bearer device-1");
}

TEST(SignInTokens, AControlCharacterGivesNoHeaderAtAll) {
    SignInFixture f;
    f.put("jeton", "device-1");
    // The sign-in token is chosen before its characters are checked, so a line break in it gives
    // no header instead of falling back to device-1. Sent as it is, the break would end the header
    // line.
    ASSERT_TRUE(store_signin_tokens(f.zav->files, {"bad\ntoken", std::nullopt, kNow + 3600}));
    EXPECT_EQ(f.header_value(), "");
    // A tab is a control character too, but HTTP allows it inside a header value.
    ASSERT_TRUE(store_signin_tokens(f.zav->files, {"tab\ttoken", std::nullopt, kNow + 3600}));
    EXPECT_EQ(f.header_value(), "Bearer tab\ttoken");
}

TEST(UnlockEndpoint, OriginKeepsSchemeHostAndANonDefaultPort) {
    struct Row {
        const char* endpoint;
        std::optional<std::string> origin;
    };
    // The path is dropped, and 443 disappears as the default port of https while 8443 and 81 stay.
    // An IPv6 host keeps its brackets. Plain HTTP is accepted for the loopback addresses but not
    // for updates.example.
    const Row rows[] = {
        {"https://updates.example:8443/v1/", "https://updates.example:8443"},
        {"https://updates.example:443/v1", "https://updates.example"},
        {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080"},
        {"http://[::1]:81/", "http://[::1]:81"},
        {"http://updates.example/v1", std::nullopt},  // a password would travel in the clear
        {"not a url", std::nullopt},
    };
    for (const auto& r : rows) {
        auto o = endpoint_origin(r.endpoint);
        if (r.origin) {
            ASSERT_TRUE(o) << r.endpoint;
            EXPECT_EQ(o.value(), *r.origin);
        } else {
            ASSERT_FALSE(o) << r.endpoint;
            EXPECT_EQ(o.error().text(), std::string("adresse d'endpoint invalide ") + r.endpoint);
        }
    }
}

TEST(UnlockCommand, RegistersTheDeviceAndStoresItsToken) {
    SignInFixture f;
    test::FakeDevicesEndpoint server;
    // Only the origin of this address is used: the request goes to /api/v1/projects and not below
    // /v1/.
    f.zav->config.endpoints = {server.base_url() + "/v1/"};
    // The stored channel choice ends up in the request path checked below.
    f.put("canal", "beta");
    auto r = f.run(unlock(*f.zav, "sésame"));
    ASSERT_TRUE(r) << r.error().text();
    const auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/api/v1/projects/corvane/channels/beta/devices");
    EXPECT_EQ(seen.body, R"({"label":"corvane","password":"sésame"})");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(read_unlock_token(f.zav->files), "device-token");
    EXPECT_EQ(f.get("jeton")->find("device-token"), std::string::npos);

    server.reply(test::FakeReply{401, {}, "{}", 0ms, "Unauthorized"});
    // The empty password is sent as well and the server's 401 decides. The token from the first
    // unlock stays in place.
    auto refused = f.run(unlock(*f.zav, ""));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "déverrouillage refusé (HTTP 401)");
    EXPECT_EQ(read_unlock_token(f.zav->files), "device-token");

    // A success status with an unreadable body is reported as a network error.
    server.reply(test::FakeReply{200, {}, "not json"});
    EXPECT_EQ(f.run(unlock(*f.zav, "")).error().kind(), PluginError::Kind::Network);

    // An object without a token is still a success, and it clears the token stored before.
    server.reply(test::FakeReply{200, {}, "{}"});
    ASSERT_TRUE(f.run(unlock(*f.zav, "")));
    EXPECT_FALSE(read_unlock_token(f.zav->files));

    f.zav->config.endpoints.clear();
    EXPECT_EQ(f.run(unlock(*f.zav, "")).error().text(), "adresse d'endpoint invalide ");
}

// The page's calls through the plugin: answers come through the resolver.
struct Answers : platform::ReplySink {
    // The flag tells success from failure and the text is JSON in both cases, so an error arrives
    // as a quoted string.
    std::vector<std::pair<bool, std::string>> got;
    void deliver(bool ok, std::string json) override { got.emplace_back(ok, std::move(json)); }
};

TEST(ZavPluginCommands, RoutesTheCommandsAndDeclinesTheOthers) {
    SignInFixture f;
    f.zav->tools.dpkg_query = "/nonexistent/dpkg-query";
    ::unsetenv("APPIMAGE");
    auto plugin = make_zav_plugin(f.zav, f.loop.executor());
    EXPECT_EQ(plugin->name(), "zav");
    // Returns two separate things: whether handle took the command, and the first answer. If none
    // arrives before the turning stops, the answer is the default pair of false and an empty text.
    auto call = [&](std::string_view command, std::string args) {
        auto answers = std::make_shared<Answers>();
        platform::Invocation inv;
        inv.resolver = platform::Resolver(answers);
        auto parsed = platform::JsonValue::parse(args).value();
        platform::PluginCall c{command, inv, parsed, nullptr};
        const bool taken = plugin->handle(c);
        f.loop.turn_until([&] { return !answers->got.empty(); }, 2000);
        return std::pair{taken, answers->got.empty() ? std::pair<bool, std::string>{} : answers->got[0]};
    };
    auto status = call("status", "{}");
    EXPECT_TRUE(status.first);
    EXPECT_EQ(status.second.second,
              R"({"version":"0.2.3","channel":"stable","channels":["stable","beta"],"install":"autre"})");
    EXPECT_EQ(call("set_channel", R"({"channel":"beta"})").second.second,
              R"({"version":"0.2.3","channel":"beta","channels":["stable","beta"],"install":"autre"})");
    auto refused = call("set_channel", R"({"channel":"gamma"})");
    EXPECT_EQ(refused.second, (std::pair<bool, std::string>{false, "\"canal gamma non proposé par cette application\""}));
    // This looks at the answer's flag: the command is taken but fails without a channel. The loop
    // below looks at handle's own return value, where false means declined.
    EXPECT_FALSE(call("set_channel", "{}").second.first);
    for (const char* other : {"play_check", "play_start", "play_complete", "nope"})
        EXPECT_FALSE(call(other, "{}").first) << other;

    // The content does not matter here, as lock removes both files without needing valid tokens.
    f.put("jeton", "x");
    f.put("jetons-authentik.json", "y");
    EXPECT_EQ(call("lock", "{}").second, (std::pair<bool, std::string>{true, "null"}));
    EXPECT_FALSE(f.get("jeton"));
    EXPECT_FALSE(f.get("jetons-authentik.json"));

    f.zav->config.authentik.reset();
    EXPECT_EQ(call("login", "{}").second,
              (std::pair<bool, std::string>{false, "\"connexion Authentik non configurée (plugins.zav.authentik)\""}));
    // The missing configuration is noticed before a browser is opened, so no address was recorded.
    EXPECT_TRUE(f.browser->urls().empty());
}

// The page's calls arrive on the window's thread: the dismissal's file and
// the restart's reads (its arguments, the program's file) go to the
// blocking pool, the answers come back through the tasks.
TEST(ZavPluginCommands, TheWindowsThreadHandsDismissAndRestartToThePool) {
    SignInFixture f;
    ::unsetenv("APPIMAGE");
    // With APPIMAGE cleared, the restart uses this path, which is the one recorded in started.
    f.zav->tools.executable = "/bin/true";
    std::vector<std::filesystem::path> started;
    f.zav->restart = [&](const std::filesystem::path& program) { started.push_back(program); };
    auto plugin = make_zav_plugin(f.zav, f.loop.executor());
    auto call = [&](std::string_view command) {
        auto answers = std::make_shared<Answers>();
        platform::Invocation inv;
        inv.resolver = platform::Resolver(answers);
        auto parsed = platform::JsonValue::parse("{}").value();
        platform::PluginCall c{command, inv, parsed, nullptr};
        // The thread is joined before the loop turns, so handle has to return without waiting for
        // the loop. The join also keeps the call's borrowed locals valid while handle runs.
        std::thread window([&] {
            mark_this_thread(ThreadMark::window);
            EXPECT_TRUE(plugin->handle(c)) << command;
        });
        window.join();
        EXPECT_TRUE(f.loop.turn_until([&] { return !answers->got.empty(); }, 2000)) << command;
        return answers->got.empty() ? std::pair<bool, std::string>{} : answers->got[0];
    };
    EXPECT_EQ(call("apt_dismiss"), (std::pair<bool, std::string>{true, "null"}));
    // The record is an empty file: comparing with "" requires that it exists, whereas a missing
    // file gives no value.
    EXPECT_EQ(f.get("apt-refus"), "");
    EXPECT_EQ(call("restart"), (std::pair<bool, std::string>{false, "\"redémarrage impossible\""}));
    EXPECT_EQ(started, std::vector<std::filesystem::path>{"/bin/true"});
}

}  // namespace
}  // namespace velta::updates

// The JavaScript engine that parses plugin arguments keeps one VM per thread
// for the life of the process; its internal allocations live in the engine's
// own heap, which the leak checker cannot scan.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
