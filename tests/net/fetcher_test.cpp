/*
 * Exercises the guarded fetch from URL to body against local fake servers, with host names
 * answered from a table instead of the network. A fetch checks scheme and port, then any literal
 * address, then the resolved addresses, then the address it connects to, and repeats this for each
 * redirect. The fixture owns the runtime, the HTTP engine and the names; its helpers build a
 * fetcher with either the default address rules or a filter admitting the local server. Results
 * are a variant, which two small helpers unpack while reporting the unexpected side as a test
 * failure. Expected errors are compared with their detail and number, not just their kind.
 */
#include "net/fetcher.h"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>

#include "core/task_strand.h"
#include "http/curl_engine.h"
#include "net/fetch_url.h"
#include "net/public_ip.h"
#include "support/fake_http_server.h"
#include "support/manual_clock.h"

namespace velta::net {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeReply;
using test::SeenRequest;
namespace ip = boost::asio::ip;
using K = FetchError::Kind;

// Host names of the tests, mapped to chosen addresses; every lookup is recorded.
struct TestResolver {
    // Copied when resolver() is called, so an entry added after a fetcher was built is not seen by
    // that fetcher.
    std::map<std::string, std::vector<std::string>> names;
    // Shared with the resolvers handed out, which lets the test count lookups made through any
    // copy of them.
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();

    // The returned function holds its own copy of the table and a share of the log and its lock,
    // so it stays valid even if this object goes away first.
    HostResolver resolver() const {
        return [names = names, asked = asked, mu = mu](const std::string& host)
                   -> std::variant<std::vector<ip::address>, std::string> {
            {
                // Lookups may run on another thread than the test that reads the count. The lock
                // covers only the log; the table needs none, as this copy is never changed.
                std::lock_guard lock(*mu);
                asked->push_back(host);
            }
            auto it = names.find(host);
            // The string side of the variant means that the lookup failed. A name listed without
            // addresses takes the other side and returns an empty list instead.
            if (it == names.end()) return std::string("Name or service not known");
            std::vector<ip::address> out;
            for (const auto& a : it->second) out.push_back(ip::make_address(a));
            return out;
        };
    }
    std::size_t lookups() const {
        std::lock_guard lock(*mu);
        return asked->size();
    }
};

std::shared_ptr<const AddressFilter> only_loopback_v4() {
    return std::make_shared<const AddressFilter>(
        [](const ip::address& a) { return a.is_v4() && a.to_v4() == ip::address_v4::loopback(); });
}

struct Fixture {
    // Declared first because env takes its executors from it. Members are destroyed in reverse
    // order, so the runtime also outlives the engine built on it.
    Runtime rt{2, 2};
    http::Environment env;
    TestResolver names;

    Fixture() {
        env.engine = http::Engine::create(rt.executor());
        env.blocking = rt.blocking_executor();
        // The mixed name lists its public address first, so a check that stopped at the first
        // address would let it through. The empty one is a lookup that succeeds without any
        // result.
        names.names = {{"pics.test", {"127.0.0.1"}},
                       {"private.test", {"10.0.0.5"}},
                       {"mixed.test", {"93.184.216.34", "10.0.0.5", "192.168.1.1"}},
                       {"public.test", {"93.184.216.34"}},
                       {"empty.test", {}}};
    }
    // The shipped defaults, but the test's names.
    Fetcher real(FetchPolicy p = default_fetch_policy()) {
        // std::get throws if the fetcher could not be built, which fails the test at that point.
        // The proxy and the names are taken from the fixture as they stand now, so a test changes
        // them before calling this.
        return std::get<Fetcher>(build_fetcher(std::move(p), env, names.resolver()));
    }
    // Admits 127.0.0.1 on the server's port only.
    Fetcher loopback(const FakeHttpServer& server, FetchPolicy p = default_fetch_policy()) {
        // Replaces the filter and the port list of the given policy and leaves the rest alone, so
        // a test can pass in its own time limit. A filter set by the caller would be lost.
        p.address_filter = only_loopback_v4();
        p.allowed_ports = std::vector<std::uint16_t>{static_cast<std::uint16_t>(server.port())};
        return real(std::move(p));
    }
    // Starts the fetch on a strand of the runtime and blocks the test thread until it is done. An
    // exception thrown inside the coroutine comes out of get() here. The outcome itself is
    // returned unjudged.
    FetchOutcome run(const Fetcher& f, std::string url) {
        return asio::co_spawn(task_strand(rt.executor()), fetch(f, std::move(url)), asio::use_future).get();
    }
};

// Records a failure and returns an empty value instead of stopping, so the caller's later checks
// still run. Those may then fail too; the first message holds the real cause.
Fetched fetched_of(const FetchOutcome& o) {
    if (auto* f = std::get_if<Fetched>(&o)) return *f;
    ADD_FAILURE() << "failed: " << fetch_error_display(std::get<FetchError>(o));
    return {};
}

// The counterpart for expected errors. When the fetch succeeded, it reports how many bytes came
// back and returns a default error.
FetchError error_of(const FetchOutcome& o) {
    if (auto* e = std::get_if<FetchError>(&o)) return *e;
    ADD_FAILURE() << "fetched " << std::get<Fetched>(o).bytes.size() << " bytes";
    return {};
}

TEST(PublicIp, RangesOfBothFamilies) {
    const std::pair<const char*, bool> cases[] = {
        {"8.8.8.8", true}, {"0.1.2.3", false}, {"10.1.2.3", false}, {"127.0.0.1", false},
        {"100.63.255.255", true}, {"100.64.0.0", false}, {"100.127.255.255", false}, {"100.128.0.0", true},
        {"169.254.169.254", false}, {"172.15.0.1", true}, {"172.16.0.1", false}, {"172.31.255.255", false},
        {"172.32.0.1", true}, {"192.0.0.9", false}, {"192.0.2.1", false}, {"192.88.99.1", false},
        {"192.168.1.1", false}, {"198.18.0.1", false}, {"198.19.255.255", false}, {"198.20.0.1", true},
        {"198.51.100.7", false}, {"203.0.113.9", false}, {"223.255.255.255", true}, {"224.0.0.1", false},
        {"255.255.255.255", false},
        {"::", false}, {"::1", false}, {"::1.2.3.4", true}, {"::10.0.0.1", false}, {"::ffff:8.8.8.8", true},
        {"::ffff:192.168.1.1", false}, {"64:ff9b::1.2.3.4", true}, {"64:ff9b::a00:1", false},
        {"2002:102:304::1", false}, {"2001:0:1::1", false}, {"2001:db8::1", false}, {"2001:1f::1", false},
        {"2001:10::1", false}, {"2001:20::1", true}, {"2400::1", true}, {"fd00::1", false}, {"fe80::1", false},
        {"ff02::1", false}, {"4000::1", false}};
    for (auto [text, expected] : cases) EXPECT_EQ(is_public_ip(ip::make_address(text)), expected) << text;
}

TEST(GuardedFetch, RefusesLiteralsSchemesAndPortsBeforeAnyConnection) {
    Fixture f;
    Fetcher fetcher = f.real();
    struct Case {
        const char* url;
        // Kind, text and number together. The number is used where the refusal concerns a port,
        // and the text holds the address after it was brought to its normal form.
        FetchError expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1/x", {K::NonPublicAddress, "127.0.0.1"}},
        {"http://[::1]/x", {K::NonPublicAddress, "::1"}},
        {"http://10.1.2.3/x", {K::NonPublicAddress, "10.1.2.3"}},
        {"http://169.254.169.254/x", {K::NonPublicAddress, "169.254.169.254"}},
        {"http://[::ffff:192.168.1.1]/x", {K::NonPublicAddress, "::ffff:192.168.1.1"}},
        {"http://[fe80::1]/x", {K::NonPublicAddress, "fe80::1"}},
        {"http://[fe80::1%25eth0]/x", {K::NonPublicAddress, "fe80::1"}},
        {"http://[0:0:0:0:0:0:0:1]/x", {K::NonPublicAddress, "::1"}},
        {"http://[64:ff9b::a00:1]/x", {K::NonPublicAddress, "64:ff9b::a00:1"}},
        // Short and numeric IPv4 forms are the addresses the URL standard reads.
        {"http://127.1/", {K::NonPublicAddress, "127.0.0.1"}},
        {"http://2130706433/", {K::NonPublicAddress, "127.0.0.1"}},
        {"http://0x7f.1/", {K::NonPublicAddress, "127.0.0.1"}},
        {"http://0177.0.0.1/", {K::NonPublicAddress, "127.0.0.1"}},
        {"http://167772165/", {K::NonPublicAddress, "10.0.0.5"}},
        {"http://10.0.0.5./", {K::NonPublicAddress, "10.0.0.5"}},
        {"  http://10.0.0.5/x\t", {K::NonPublicAddress, "10.0.0.5"}},
        {"ftp://public.test/x", {K::SchemeNotAllowed, "ftp"}},
        {"https://public.test:8443/x", {K::PortNotAllowed, {}, 8443}},
        {"public.test/x", {K::InvalidUrl, "relative URL without a base"}},
        {"http://1.2.3.999/", {K::InvalidUrl, "invalid IPv4 address"}},
        {"http://public.test:99999/", {K::InvalidUrl, "invalid port number"}},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(f.run(fetcher, c.url)), c.expected) << c.url;
    // Checked after the whole table: these refusals follow from the URL alone, so even
    // public.test, with a bad scheme or port, was never looked up.
    EXPECT_EQ(f.names.lookups(), 0u) << "a refused URL was resolved";
    EXPECT_EQ(fetch_error_display(error_of(f.run(fetcher, "http://127.0.0.1/x"))),
              "adresse non publique refusée : 127.0.0.1");
}

TEST(GuardedFetch, AHostWithOneNonPublicAddressIsRefusedWhole) {
    Fixture f;
    Fetcher fetcher = f.real();
    EXPECT_EQ(error_of(f.run(fetcher, "http://mixed.test/a.png")), (FetchError{K::NonPublicAddress, "mixed.test → 10.0.0.5"}));
    EXPECT_EQ(fetch_error_display(error_of(f.run(fetcher, "http://private.test/"))),
              "adresse non publique refusée : private.test → 10.0.0.5");
    // The shipped filter refuses the loopback name too: only a test filter admits it.
    EXPECT_EQ(error_of(f.run(fetcher, "http://pics.test/")), (FetchError{K::NonPublicAddress, "pics.test → 127.0.0.1"}));
    // A lookup without addresses and one that fails both end as network errors. Only the kind is
    // compared, which leaves the wording free.
    EXPECT_EQ(error_of(f.run(fetcher, "http://empty.test/")).kind, K::Network);
    EXPECT_EQ(error_of(f.run(fetcher, "http://unknown.test/")).kind, K::Network);
    // A port outside the list is refused before the name is looked up.
    const auto before = f.names.lookups();
    // The count was taken just before, so an unchanged value shows that the port check comes first
    // and no name leaves the program for a URL that is refused anyway.
    EXPECT_EQ(error_of(f.run(fetcher, "http://public.test:81/")).kind, K::PortNotAllowed);
    EXPECT_EQ(f.names.lookups(), before);
    // 443 is allowed whatever the scheme: the refusal comes from the address.
    EXPECT_EQ(error_of(f.run(fetcher, "http://private.test:443/")).kind, K::NonPublicAddress);
}

TEST(GuardedFetch, ConnectsOnlyToTheVettedAddressWithoutProxy) {
    Fixture f;
    FakeHttpServer server([](const SeenRequest& r) { return FakeReply{200, {{"Content-Type", "Image/PNG; q=1"}}, "png"}; });
    // A proxy that would record a target if it were used. It is offered in two ways, through the
    // environment object here and through the process variables, and the fetch has to ignore both.
    test::FakeConnectProxy proxy;
    // Must be set before the fetcher is built, because building it hands over the environment
    // object.
    f.env.proxy = http::fixed_proxy_resolver("http://127.0.0.1:" + std::to_string(proxy.port()));
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
    Fetcher fetcher = f.loopback(server);
    const std::string url = "http://pics.test:" + std::to_string(server.port()) + "/a.png";
    Fetched got = fetched_of(f.run(fetcher, url));
    ::unsetenv("http_proxy");
    ::unsetenv("ALL_PROXY");
    // The variables point at port 1, so a fetch that obeyed them would not have reached this
    // server. They are cleared before the checks so that later tests do not inherit them.
    EXPECT_EQ(got.bytes, "png");
    // Sent as "Image/PNG; q=1": the type is lower-cased and its parameters are dropped.
    EXPECT_EQ(got.content_type, std::optional<std::string>("image/png"));
    EXPECT_TRUE(proxy.targets().empty());
    ASSERT_EQ(server.request_count(), 1u);
    const SeenRequest seen = server.requests()[0];
    // The connection goes to the vetted address, but the Host header keeps the name and port from
    // the URL, which a server with several sites needs.
    EXPECT_EQ(seen.header("host"), "pics.test:" + std::to_string(server.port()));
    EXPECT_EQ(seen.header("user-agent"), std::optional<std::string>("Mozilla/5.0"));
    EXPECT_FALSE(seen.header("referer"));

    // The socket check holds even when the resolution's check was passed:
    // a filter that admits the lookup and refuses the connection.
    FetchPolicy p = default_fetch_policy();
    // Counts filter calls, starting at zero. It is shared because the filter may be copied, and
    // atomic because it may be called from another thread than the test's.
    auto calls = std::make_shared<std::atomic<int>>(0);
    // True for the first call only: the resolved address passes, and the same address is refused
    // when the connection is about to be made.
    p.address_filter = std::make_shared<const AddressFilter>([calls](const ip::address&) { return (*calls)++ == 0; });
    // Without a list no port is refused, so the server's own port gets past that check and the
    // filter alone decides.
    p.allowed_ports.reset();
    Fetcher fickle = f.real(std::move(p));
    EXPECT_EQ(error_of(f.run(fickle, url)), (FetchError{K::NonPublicAddress, "pics.test → 127.0.0.1"}));
    // Still the one request from the first fetch: the refusal came before anything was sent to the
    // server.
    EXPECT_EQ(server.request_count(), 1u);
}

// A chain of redirects: /r/<n> sends to /r/<n-1>, /r/0 answers the picture.
FakeReply chain(const SeenRequest& r, int port) {
    const std::string t = r.target;
    // The number after "/r/" is the count of redirects still to come, so /r/5 is answered with
    // five redirects before the picture.
    if (t.rfind("/r/", 0) == 0) {
        int n = std::stoi(t.substr(3));
        if (n == 0) return FakeReply{200, {{"Content-Type", "image/gif"}}, "GIF"};
        return FakeReply{302, {{"Location", "/r/" + std::to_string(n - 1)}}, "", {}, "Found"};
    }
    // Resolved against /dir/sub/start, "../b.png" becomes /dir/b.png. That answers with an
    // absolute path, so one fetch covers both forms of Location.
    if (t == "/dir/sub/start") return FakeReply{301, {{"Location", "../b.png"}}, "", {}, "Moved"};
    if (t == "/dir/b.png") return FakeReply{302, {{"Location", "/img/b.png"}}, "", {}, "Found"};
    if (t == "/img/b.png") return FakeReply{200, {{"Content-Type", "image/png"}}, "B"};
    // Uses the server's own port, which the policy allows. The port check therefore passes and the
    // refusal can only come from the address.
    if (t == "/to-private") return FakeReply{302, {{"Location", "http://10.0.0.5:" + std::to_string(port) + "/x"}}, "", {}, "Found"};
    if (t == "/to-private-name") return FakeReply{307, {{"Location", "http://private.test:" + std::to_string(port) + "/x"}}, "", {}, "Temporary"};
    if (t == "/to-8443") return FakeReply{302, {{"Location", "https://pics.test:8443/x"}}, "", {}, "Found"};
    if (t == "/to-ftp") return FakeReply{302, {{"Location", "ftp://pics.test/x"}}, "", {}, "Found"};
    if (t == "/no-location") return FakeReply{302, {}, "", {}, "Found"};
    // Raw bytes outside ASCII in the header. The value is not followed, and the fetch ends with
    // the redirect's own status, as if no target had been given.
    if (t == "/bad-location") return FakeReply{302, {{"Location", "/caf\xC3\xA9"}}, "", {}, "Found"};
    if (t == "/not-modified") return FakeReply{304, {}, "", {}, "Not Modified"};
    if (t == "/fail") return FakeReply{500, {}, "oops", {}, "Error"};
    if (t == "/missing") return FakeReply{404, {}, "", {}, "Not Found"};
    if (t == "/empty") return FakeReply{204, {}, "", {}, "No Content"};
    return FakeReply{404, {}, "", {}, "Not Found"};
}

TEST(GuardedFetch, FollowsRedirectsItselfCheckingEveryHop) {
    Fixture f;
    int port = 0;
    // The handler is needed to create the server, but the port is known only afterwards. It is
    // captured by reference and filled in before the first request, so redirects carry the real
    // port.
    FakeHttpServer server([&port](const SeenRequest& r) { return chain(r, port); });
    port = server.port();
    Fetcher fetcher = f.loopback(server);
    const std::string base = "http://pics.test:" + std::to_string(port);

    EXPECT_EQ(fetched_of(f.run(fetcher, base + "/r/5")).bytes, "GIF") << "five redirects are followed";
    // Five redirects and the final answer: /r/5 down to /r/0 makes six requests.
    EXPECT_EQ(server.request_count(), 6u);
    EXPECT_EQ(error_of(f.run(fetcher, base + "/r/6")), FetchError{K::TooManyRedirects});
    // /r/6 down to /r/1 adds six more requests. The answer from /r/1 is the sixth redirect; it is
    // read, but /r/0 is not asked for.
    EXPECT_EQ(server.request_count(), 12u) << "the sixth redirect is not followed";

    Fetched relative = fetched_of(f.run(fetcher, base + "/dir/sub/start"));
    EXPECT_EQ(relative.bytes, "B");

    struct Case {
        const char* path;
        FetchError expected;
    };
    // Each target of a redirect goes through the same checks as a first URL. A redirect without a
    // usable target, and a 304, are reported by their status rather than followed.
    const Case cases[] = {
        {"/to-private", {K::NonPublicAddress, "10.0.0.5"}},
        {"/to-private-name", {K::NonPublicAddress, "private.test → 10.0.0.5"}},
        {"/to-8443", {K::PortNotAllowed, {}, 8443}},
        {"/to-ftp", {K::SchemeNotAllowed, "ftp"}},
        {"/no-location", {K::HttpStatus, {}, 302}},
        {"/bad-location", {K::HttpStatus, {}, 302}},
        {"/not-modified", {K::HttpStatus, {}, 304}},
        {"/fail", {K::HttpStatus, {}, 500}},
        {"/missing", {K::HttpStatus, {}, 404}},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(f.run(fetcher, base + c.path)), c.expected) << c.path;
    EXPECT_EQ(fetch_error_display(error_of(f.run(fetcher, base + "/missing"))), "réponse HTTP 404");

    Fetched empty = fetched_of(f.run(fetcher, base + "/empty"));
    // A 204 is a success with nothing in it. The absent type stays absent instead of turning into
    // an empty string.
    EXPECT_TRUE(empty.bytes.empty());
    EXPECT_FALSE(empty.content_type);
}

TEST(GuardedFetch, TheBodyCapHoldsWithAndWithoutADeclaredLength) {
    Fixture f;
    // Exactly the default cap, 12 MiB or 12,582,912 bytes, so a single added byte is enough to
    // cross it.
    const std::string exact(kDefaultMaxBodyBytes, 'x');
    FakeHttpServer server([&exact](const SeenRequest& r) {
        FakeReply reply{200, {{"Content-Type", "image/jpeg"}}, exact};
        // The path steers the reply: "over" adds one byte and "nolength" leaves out the declared
        // length. The path /over-nolength does both.
        if (r.target.find("over") != std::string::npos) reply.body += 'y';
        reply.no_length = r.target.find("nolength") != std::string::npos;
        return reply;
    });
    Fetcher fetcher = f.loopback(server);
    const std::string base = server.base_url();
    // A body of exactly the cap is accepted, so the comparison must be strictly greater than the
    // cap.
    for (const char* path : {"/exact", "/exact-nolength"})
        EXPECT_EQ(fetched_of(f.run(fetcher, base + path)).bytes.size(), kDefaultMaxBodyBytes) << path;
    // With a declared length the excess can be known in advance; without one it shows only while
    // the bytes are counted. Both must give the same error, which carries the limit and not the
    // size received.
    for (const char* path : {"/over", "/over-nolength"}) {
        FetchError e = error_of(f.run(fetcher, base + path));
        EXPECT_EQ(e, (FetchError{K::BodyTooLarge, {}, kDefaultMaxBodyBytes})) << path;
        EXPECT_EQ(fetch_error_display(e), "réponse trop volumineuse (> 12582912 octets)");
    }
}

TEST(GuardedFetch, ContentTypesAndTheDeadline) {
    Fixture f;
    FakeHttpServer server([](const SeenRequest& r) {
        if (r.target == "/html") return FakeReply{200, {{"Content-Type", "text/html; charset=UTF-8"}}, "<p>"};
        if (r.target == "/blank") return FakeReply{200, {{"Content-Type", "   "}}, "b"};
        if (r.target == "/none") return FakeReply{200, {}, "n"};
        if (r.target == "/latin") return FakeReply{200, {{"Content-Type", "image/p\xE9g"}}, "l"};
        FakeReply slow{200, {{"Content-Type", "image/png"}}, std::string(64, 'p')};
        // Spreads the body out in time, so that the reply cannot be complete before the limit set
        // below.
        slow.trickle = 50ms;
        return slow;
    });
    FetchPolicy p = default_fetch_policy();
    // Short enough to keep the test quick, yet the four ordinary replies must also arrive within
    // it.
    p.timeout = 400ms;
    Fetcher fetcher = f.loopback(server, std::move(p));
    const std::string base = server.base_url();
    EXPECT_EQ(fetched_of(f.run(fetcher, base + "/html")).content_type, std::optional<std::string>("text/html"));
    // A blank header gives an empty type, while a missing one, or one with a byte outside ASCII,
    // gives none. Callers can thus tell an empty type from an absent one.
    EXPECT_EQ(fetched_of(f.run(fetcher, base + "/blank")).content_type, std::optional<std::string>(""));
    EXPECT_FALSE(fetched_of(f.run(fetcher, base + "/none")).content_type);
    EXPECT_FALSE(fetched_of(f.run(fetcher, base + "/latin")).content_type);

    const auto started = std::chrono::steady_clock::now();
    FetchError late = error_of(f.run(fetcher, base + "/trickle"));
    EXPECT_EQ(late, FetchError{K::Timeout});
    EXPECT_EQ(fetch_error_display(late), "délai dépassé");
    // A generous bound for a loaded machine. It shows that the limit ended the fetch, and not the
    // arrival of the last byte.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// A lookup that hangs (an unreachable resolver) cannot be interrupted; the
// fetch still ends at its limit, and the lookup's thread is let go at the end.
TEST(GuardedFetch, ALookupThatNeverAnswersEndsAtTheLimit) {
    Fixture f;
    // Time moves only when the test says so, which allows a 5 s limit without waiting 5 s.
    test::ManualClock clock;
    std::promise<void> release;
    // A shared future can be copied along with the lambda that holds it, which a plain future does
    // not allow.
    std::shared_future<void> released = release.get_future().share();
    HostResolver hanging = [released](const std::string&) -> std::variant<std::vector<ip::address>, std::string> {
        // Blocks the thread that performs the lookup until the test lets go, so no answer can
        // exist when the limit is reached.
        released.wait();
        return std::string("too late");
    };
    FetchPolicy p = default_fetch_policy();
    p.timeout = 5s;
    // Built directly, because the fixture's helpers have no way to pass a clock.
    Fetcher fetcher = std::get<Fetcher>(build_fetcher(std::move(p), f.env, hanging, clock));
    auto outcome = asio::co_spawn(task_strand(f.rt.executor()), fetch(fetcher, "https://pics.test/a.png"), asio::use_future);
    // Waits until the fetch has set its timer. Moving the clock earlier would let the deadline be
    // counted from the later time, and it would then never be reached.
    ASSERT_TRUE(clock.await_pending_waits([](std::size_t n) { return n == 1; }));
    clock.advance(5s);
    // Bounded only so that a fetch held by its lookup fails here instead of hanging.
    const bool ended = outcome.wait_for(30s) == std::future_status::ready;
    // Released before the assertion, because a failing ASSERT leaves the function at once. The
    // blocked lookup thus ends whatever the outcome.
    release.set_value();
    ASSERT_TRUE(ended) << "the fetch waited for the lookup past its limit";
    // Reached only when the future is ready, so get() does not block. The text returned late by
    // the lookup has no influence on the result.
    EXPECT_EQ(error_of(outcome.get()), FetchError{K::Timeout});
}

TEST(GuardedFetch, DisplayTexts) {
    // The number means a port, a status or a byte limit according to the kind. 524288 is not the
    // default cap, so the row shows that the text takes the limit from the error itself.
    const std::pair<FetchError, const char*> cases[] = {
        {{K::InvalidUrl, "empty host"}, "URL invalide : empty host"},
        {{K::SchemeNotAllowed, "ftp"}, "schéma non autorisé : ftp"},
        {{K::PortNotAllowed, {}, 8443}, "port non autorisé : 8443"},
        {{K::NonPublicAddress, "h → 10.0.0.5"}, "adresse non publique refusée : h → 10.0.0.5"},
        {{K::TooManyRedirects}, "trop de redirections"},
        {{K::HttpStatus, {}, 500}, "réponse HTTP 500"},
        {{K::BodyTooLarge, {}, 524288}, "réponse trop volumineuse (> 524288 octets)"},
        {{K::Timeout}, "délai dépassé"},
        {{K::Network, "connection refused"}, "erreur réseau : connection refused"},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(fetch_error_display(e), text);
}

}  // namespace
}  // namespace velta::net
