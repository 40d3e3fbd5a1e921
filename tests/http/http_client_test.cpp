/*
 * Drives the HTTP client against small servers on the loopback interface and checks both what the
 * caller gets and what went over the wire. Most tests build a Fixture, make a Client from its
 * environment, and let run() carry one request through the single worker thread while the test
 * thread waits. The outcome is a reply or an error, and response_of() and error_of() unpack the
 * expected one and record a failure for the other. The last tests need no server: they check form
 * encoding, loopback detection and URL parsing directly.
 */
#include "http/http_client.h"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>

#include "core/task_strand.h"
#include "http/curl_engine.h"
#include "http/form_encoding.h"
#include "http/url.h"
#include "support/fake_http_server.h"
#include "support/stdin_pipe.h"
#include "support/test_ca.h"
#include "support/patience.h"

namespace velta::http {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeReply;
using test::SeenRequest;

// The order of the members matters: the engine in env is created on the runtime's executor, so rt
// is built before env and destroyed after it.
struct Fixture {
    Runtime rt{1, 2};  // one worker: every request shares it
    Environment env;

    Fixture() {
        env.engine = Engine::create(rt.executor());
        env.blocking = rt.blocking_executor();
        // The servers' certificates come from the tests' own CA, which the system store doesn't
        // know; without this line the trusted server would be refused as well.
        env.extra_ca_pem = test::test_certificates().ca_pem;
    }
    // Blocks the test thread until the request is done. The client is a parameter by value, so
    // this copy lives until get() returns and the coroutine has finished with it. An exception
    // from the coroutine is rethrown by get().
    Outcome run(Client client, Request request) {
        auto future = asio::co_spawn(task_strand(rt.executor()), client.send(std::move(request)), asio::use_future);
        return future.get();
    }
};

FakeHttpServer::Tls trusted_tls() {
    const auto& c = test::test_certificates();
    return {c.server_cert_file, c.server_key_file};
}

// On an error it records a failure and returns an empty reply, so the calling test goes on and its
// later comparisons fail too instead of ending in a bad variant access.
Response response_of(const Outcome& o) {
    if (auto* r = std::get_if<Response>(&o)) return *r;
    ADD_FAILURE() << "failed: " << std::get<HttpError>(o).text;
    return {};
}

HttpError error_of(const Outcome& o) {
    if (auto* e = std::get_if<HttpError>(&o)) return *e;
    ADD_FAILURE() << "answered " << std::get<Response>(o).status;
    return {};
}

TEST(HttpClient, SendsItsHeadersAndReturnsTheWholeReply) {
    Fixture f;
    // The server puts the method into a header and the target into the body, so the reply shows
    // that path and query arrived unchanged.
    FakeHttpServer server([](const SeenRequest& r) {
        return FakeReply{201, {{"X-Seen", r.method}}, "body of " + r.target};
    });
    Client client(f.env, {.user_agent = "Corvane/0.2.3",
                          .default_headers = {{"Accept-Language", "fr"}, {"X-Default", "kept"}}});
    // The header is spelled in lower case here and in mixed case among the defaults, so replacing
    // it needs a comparison that ignores case. X-Default has no counterpart in the request and
    // must survive.
    Request req{.method = "POST", .url = server.base_url() + "/v1/x?y=1",
                .headers = {{"accept-language", "de"}, {"Content-Type", "application/x-www-form-urlencoded"}},
                .body = std::string("a=1&b=2")};
    Response r = response_of(f.run(client, req));
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, "body of /v1/x?y=1");
    EXPECT_EQ(r.header("x-seen"), std::optional<std::string>("POST"));

    ASSERT_EQ(server.request_count(), 1u);
    SeenRequest seen = server.requests()[0];
    EXPECT_EQ(seen.body, "a=1&b=2");
    EXPECT_EQ(seen.header("user-agent"), std::optional<std::string>("Corvane/0.2.3"));
    EXPECT_EQ(seen.header("accept-language"), std::optional<std::string>("de")) << "the request's header replaces";
    EXPECT_EQ(seen.header("x-default"), std::optional<std::string>("kept"));

    // A client without a user agent sends none.
    Client bare(f.env, {});
    response_of(f.run(bare, {.url = server.base_url() + "/"}));
    EXPECT_EQ(server.requests().back().header("user-agent"), std::nullopt);
}

// Without a body of its own, curl would send what the process's standard
// input holds, and wait there for more.
TEST(HttpClient, ARequestWithoutABodySendsAnEmptyOneAndNeverReadsStandardInput) {
    Fixture f;
    FakeHttpServer server([](const SeenRequest&) { return FakeReply{204, {}, ""}; });
    // Gives the process a standard input that holds text and stays open: a request that read it
    // would either send the text or hang until release().
    test::StdinPipe stdin_text("secret=typed-at-the-terminal");
    Client client(f.env, {});
    for (const char* method : {"POST", "PUT"}) {
        SCOPED_TRACE(method);
        const std::size_t before = server.request_count();
        // Spawned by hand because Fixture::run() would block for good in get(); the test has to
        // notice a stuck request and free it.
        auto future = asio::co_spawn(task_strand(f.rt.executor()),
                                     client.send({.method = method, .url = server.base_url() + "/v1/account/logout",
                                                  .timeout = 20s}),
                                     asio::use_future);
        const bool waited = future.wait_for(velta::test::kPatience) != std::future_status::ready;
        if (waited) stdin_text.release();  // lets the stuck read end, to see what went out
        EXPECT_FALSE(waited) << "the request waited on standard input";
        EXPECT_EQ(response_of(future.get()).status, 204);
        // The comparison with the count before the request makes sure that back() below is this
        // method's request and not the previous one's.
        ASSERT_EQ(server.request_count(), before + 1);
        const SeenRequest seen = server.requests().back();
        EXPECT_EQ(seen.method, method);
        EXPECT_EQ(seen.header("content-length"), std::optional<std::string>("0"));
        EXPECT_EQ(seen.body, "");
        // Left to itself, libcurl labels a POST as form data and sends a body of unknown length in
        // chunks, possibly after an Expect header. None of these belongs to an empty body with a
        // stated length of 0.
        for (const char* absent : {"transfer-encoding", "content-type", "expect"})
            EXPECT_EQ(seen.header(absent), std::nullopt) << absent;
    }
}

TEST(HttpClient, ARedirectReachesTheCallerAsItCame) {
    Fixture f;
    // The server answers each target with the same redirect, so following it even once would raise
    // the request count above 1. Location is relative and must come back without being resolved.
    FakeHttpServer server([](const SeenRequest&) { return FakeReply{302, {{"Location", "/elsewhere"}}, ""}; });
    Response r = response_of(f.run(Client(f.env, {}), {.url = server.base_url() + "/start"}));
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.header("location"), std::optional<std::string>("/elsewhere"));
    EXPECT_EQ(server.request_count(), 1u) << "the redirect was followed";
}

TEST(HttpClient, AReplyOverTheBodyCapIsAnErrorNeverATruncatedBody) {
    Fixture f;
    // The two sizes sit on either side of the limit: 1024 bytes still fit a cap of 1024, and 1025
    // are too many.
    FakeHttpServer server([](const SeenRequest& r) { return FakeReply{200, {}, std::string(r.target == "/big" ? 1025 : 1024, 'x')}; });
    Client client(f.env, {.max_body = 1024});
    EXPECT_EQ(response_of(f.run(client, {.url = server.base_url() + "/fits"})).body.size(), 1024u);
    HttpError e = error_of(f.run(client, {.url = server.base_url() + "/big"}));
    EXPECT_EQ(e.stage, HttpError::Stage::Body);
    EXPECT_EQ(e.text, "response body too large");
}

// Over the cap, a success is an error; any other answer is still that
// answer, its status and headers kept and its body left out.
TEST(HttpClient, AnAnswerOverTheCapKeepsItsStatus) {
    // Both ways of going over the cap appear with an error status and the declared one with a
    // redirect as well, because an announced length can be judged before the body while the other
    // shows only as bytes arrive.
    struct Case {
        const char* target;
        int status;
        bool declared;  // a Content-Length over the cap, else a body that ends with the connection
    } cases[] = {{"/missing", 404, true}, {"/gone", 410, false}, {"/moved", 302, true}, {"/ok", 200, false}};
    Fixture f;
    FakeHttpServer server([&](const SeenRequest& r) {
        for (const auto& c : cases)
            if (r.target == c.target)
                return FakeReply{c.status, {{"X-Kept", "yes"}}, std::string(4096, 'x'), {}, "Status", false, {}, !c.declared};
        return FakeReply{500, {}, ""};
    });
    Client client(f.env, {.max_body = 1024});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Outcome o = f.run(client, {.url = server.base_url() + c.target});
        // Status 200 is the one success in the table. Its body is what the caller asked for, so
        // losing it has to be an error, though the error still names the status.
        if (c.status == 200) {
            HttpError e = error_of(o);
            EXPECT_TRUE(e.too_large);
            EXPECT_EQ(e.status, 200);
            EXPECT_EQ(e.text, "response body too large");
            continue;
        }
        Response r = response_of(o);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.header("x-kept"), std::optional<std::string>("yes"));
    }
}

TEST(HttpClient, TheTimeLimitCoversTheWholeRequest) {
    Fixture f;
    // The reply would come after 5 seconds, within the client's own limit of 10. The 200
    // milliseconds of the request must therefore take precedence, or the call would return "late".
    FakeHttpServer server([](const SeenRequest&) { return FakeReply{200, {}, "late", 5000ms}; });
    Client client(f.env, {.timeout = 10s});
    HttpError e = error_of(f.run(client, {.url = server.base_url() + "/", .timeout = 200ms}));
    EXPECT_TRUE(e.timed_out);
    EXPECT_EQ(e.stage, HttpError::Stage::Send);
    EXPECT_EQ(e.text, "operation timed out");
}

TEST(HttpClient, CancellingTheAwaitingTaskEndsTheRequestAndLeavesTheEngineWorking) {
    using namespace asio::experimental::awaitable_operators;
    Fixture f;
    FakeHttpServer server([](const SeenRequest& r) {
        return FakeReply{200, {}, "done", r.target == "/slow" ? 5000ms : 0ms};
    });
    Client client(f.env, {.timeout = 10s});
    // The winner's index: 0 or 1 for the request's outcome, 2 for the timer.
    auto race = [&]() -> Task<std::size_t> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
        auto send = client.send({.url = server.base_url() + "/slow"});
        auto wait = timer.async_wait(asio::use_awaitable);
        // The first operation to finish cancels the other. The timer needs 100 milliseconds and
        // the reply 5 seconds, so it is the request that gets cancelled in mid-flight.
        auto won = co_await (std::move(send) || std::move(wait));
        co_return won.index();
    };
    auto future = asio::co_spawn(task_strand(f.rt.executor()), race(), asio::use_future);
    EXPECT_EQ(future.get(), 2u) << "the timer should have won";
    // The same client and engine are used again, to show that the cancelled transfer left nothing
    // behind that blocks the next one.
    EXPECT_EQ(response_of(f.run(client, {.url = server.base_url() + "/fast"})).body, "done");
}

TEST(HttpClient, ManyRequestsRunAtOnceOnOneWorkerThread) {
    Fixture f;
    FakeHttpServer server([](const SeenRequest&) { return FakeReply{200, {}, "ok", 300ms}; });
    Client client(f.env, {});
    // One after the other, twelve replies of 300 milliseconds would never overlap and the maximum
    // would be 1. Asking for half of them leaves room for requests that start late on a busy
    // machine.
    constexpr int kCount = 12;
    std::vector<std::future<Outcome>> futures;
    for (int i = 0; i < kCount; ++i)
        futures.push_back(asio::co_spawn(task_strand(f.rt.executor()), client.send({.url = server.base_url() + "/"}), asio::use_future));
    for (auto& fu : futures) EXPECT_EQ(response_of(fu.get()).body, "ok");
    EXPECT_EQ(server.request_count(), static_cast<std::size_t>(kCount));
    EXPECT_GE(server.max_concurrent(), kCount / 2) << "requests were served one after the other";
}

TEST(HttpClient, HttpsGoesThroughTheSystemProxyButLoopbackNever) {
    Fixture f;
    FakeHttpServer server([](const SeenRequest&) { return FakeReply{200, {}, "secret"}; }, trusted_tls());
    test::FakeConnectProxy proxy;
    // Set before the client is built from the environment.
    f.env.proxy = fixed_proxy_resolver("http://127.0.0.1:" + std::to_string(proxy.port()));
    Client client(f.env, {});
    // The top-level domain .test is reserved and has no public address, so the name is reachable
    // here because the proxy is given it and makes the connection.
    const std::string named = "https://mail-api.test:" + std::to_string(server.port()) + "/v1";
    EXPECT_EQ(response_of(f.run(client, {.url = named})).body, "secret");
    // The proxy sees host and port of the tunnel and not the path; the list also shows that
    // exactly one tunnel was opened.
    EXPECT_EQ(proxy.targets(), std::vector<std::string>{"mail-api.test:" + std::to_string(server.port())});

    EXPECT_EQ(response_of(f.run(client, {.url = server.base_url() + "/v1"})).body, "secret");
    EXPECT_EQ(proxy.targets().size(), 1u) << "a loopback request went through the proxy";
}

TEST(HttpClient, LibcurlsOwnProxyVariablesAreNotConsulted) {
    Fixture f;
    FakeHttpServer server([](const SeenRequest&) { return FakeReply{200, {}, "direct"}; });
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
    // No resolver is left, so a proxy could now come only from the variables that libcurl reads by
    // itself. They name port 1, where the request would fail instead of returning "direct".
    f.env.proxy.reset();
    Outcome o = f.run(Client(f.env, {}), {.url = server.base_url() + "/"});
    ::unsetenv("http_proxy");
    ::unsetenv("ALL_PROXY");
    // Judged after the variables are removed, since they belong to the whole process and would
    // reach the tests that follow.
    EXPECT_EQ(response_of(o).body, "direct");
}

TEST(HttpClient, RefusesTlsPeersItCannotVerify) {
    Fixture f;
    const auto& c = test::test_certificates();
    FakeHttpServer wrong_name([](const SeenRequest&) { return FakeReply{}; },
                              FakeHttpServer::Tls{c.wrong_name_cert_file, c.wrong_name_key_file});
    FakeHttpServer stranger([](const SeenRequest&) { return FakeReply{}; },
                            FakeHttpServer::Tls{c.unknown_ca_cert_file, c.unknown_ca_key_file});
    FakeHttpServer trusted([](const SeenRequest&) { return FakeReply{200, {}, "ok"}; }, trusted_tls());
    Client client(f.env, {});
    // The control case: the same client and host name succeed with the right certificate, so the
    // refusals below come from the certificates and not from the set-up.
    EXPECT_EQ(response_of(f.run(client, {.url = trusted.base_url("localhost") + "/"})).body, "ok");
    for (const FakeHttpServer* s : {&wrong_name, &stranger}) {
        HttpError e = error_of(f.run(client, {.url = s->base_url("localhost") + "/"}));
        EXPECT_EQ(e.stage, HttpError::Stage::Send);
        EXPECT_EQ(e.text, "server certificate not trusted") << s->port();
        // Verification belongs to the TLS handshake, so the request, with whatever headers it
        // carries, must not have left the client yet.
        EXPECT_EQ(s->request_count(), 0u);
    }
    // Without the injected CA the test's own peers are strangers too.
    Environment system_only = f.env;
    // Works on a copy, so the fixture's environment keeps its CA.
    system_only.extra_ca_pem.clear();
    EXPECT_EQ(error_of(f.run(Client(system_only, {}), {.url = trusted.base_url() + "/"})).text,
              "server certificate not trusted");
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
    Fixture f;
    for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/", "not a url"}) {
        HttpError e = error_of(f.run(Client(f.env, {}), {.url = url}));
        // Either text is accepted, because an address can fail at parsing or at the check of its
        // scheme. What matters is that none of the four reaches the network or the disk.
        EXPECT_TRUE(e.text == "unsupported URL scheme" || e.text == "invalid URL") << url << ": " << e.text;
    }
    // A refused connection is a send failure with a short text.
    EXPECT_EQ(error_of(f.run(Client(f.env, {}), {.url = "http://127.0.0.1:1/"})).text, "connection refused");
}

TEST(FormEncoding, FollowsTheUrlStandardsSerializer) {
    EXPECT_EQ(form_urlencode({{"scope", "openid email profile"}, {"redirect_uri", "http://localhost:49152"}}),
              "scope=openid+email+profile&redirect_uri=http%3A%2F%2Flocalhost%3A49152");
    // Of the punctuation here, the characters * - . _ stay as they are, while ~ is escaped. The
    // letter ä becomes its two UTF-8 bytes, and a literal plus becomes %2B, since a bare plus
    // stands for a space.
    EXPECT_EQ(form_urlencode({{"k", "*-._~!'()ä+&="}}), "k=*-._%7E%21%27%28%29%C3%A4%2B%26%3D");
    EXPECT_EQ(form_urlencode({{"empty", ""}, {"", "v"}}), "empty=&=v");
    // A path segment follows other rules than a form: a space becomes %20 and not a plus, and ~
    // stays as it is.
    const std::pair<const char*, const char*> segments[] = {
        {"ä", "%C3%A4"}, {" ", "%20"}, {"/", "%2F"}, {"~", "~"}, {"Ex-am_ple.org", "Ex-am_ple.org"}, {"a+b@c", "a%2Bb%40c"}};
    for (auto [in, out] : segments) EXPECT_EQ(encode_path_segment(in), out) << in;
}

TEST(Url, LoopbackHostsAreTheUrlStandardsOnes) {
    const std::pair<const char*, bool> cases[] = {
        {"localhost", true}, {"LocalHost", true}, {"localhost.", false}, {"localhost.example", false},
        {"127.0.0.1", true}, {"127.1", true}, {"0x7f.0.0.1", true}, {"2130706433", true}, {"0177.0.0.1", true},
        {"127.255.255.254", true}, {"128.0.0.1", false}, {"::1", true}, {"[::1]", true}, {"::2", false},
        {"10.0.0.1", false}, {"example.org", false}, {"127.0.0.1.example", false}, {"", false}};
    for (auto [host, loop] : cases) EXPECT_EQ(is_loopback_host(host), loop) << host;
    auto u = parse_url("HTTPS://Mail.Example.ORG:8443/a/b?c");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->host, "mail.example.org");
    EXPECT_EQ(u->port, 8443);
    // Without a port in the text, the scheme's default is filled in, so callers needn't handle a
    // missing one.
    EXPECT_EQ(parse_url("https://example.org")->port, 443);
    EXPECT_EQ(resolve_url("https://a.example/x/y", "/z"), std::optional<std::string>("https://a.example/z"));
    EXPECT_EQ(resolve_url("https://a.example/x/y", "https://b.example/"), std::optional<std::string>("https://b.example/"));
    EXPECT_FALSE(parse_url("/relative"));
}

// What the reader gives, its written form reads back as: hosts it could not
// write are refused, numeric ones written once in their dotted form.
TEST(Url, TheWrittenUrlReadsBackAsTheSameHost) {
    // Escapes are decoded before the host is judged: 2%30643 is 20643, or 80 * 256 + 163, hence
    // 0.0.80.163. A null host marks text that must be refused, such as control characters or a
    // percent sign that remains after decoding.
    const std::pair<const char*, const char*> cases[] = {
        {"http://2%30643/", "0.0.80.163"},       {"http://0x7f.1/x", "127.0.0.1"},
        {"http://2130706433:8080/", "127.0.0.1"}, {"https://Mail.Example.org/", "mail.example.org"},
        {"http://[::1]:9/", "::1"},              {"http://0x%7f./", nullptr},
        {"http://a%01b.example/", nullptr},      {"http://a%2525b.example/", nullptr},
    };
    for (auto [text, host] : cases) {
        SCOPED_TRACE(text);
        auto u = parse_url(text);
        if (!host) {
            EXPECT_FALSE(u) << u->host;
            continue;
        }
        ASSERT_TRUE(u);
        EXPECT_EQ(u->host, host);
        // Reads the written form once more. Host and text must both come out the same, so a URL
        // that is checked in one place and parsed again in another names one host in both.
        auto again = parse_url(u->text);
        ASSERT_TRUE(again) << u->text;
        EXPECT_EQ(again->host, u->host) << u->text;
        EXPECT_EQ(again->text, u->text);
    }
}

}  // namespace
}  // namespace velta::http
