// The loopback side of a sign-in against real sockets: which addresses are
// bound, what every kind of local client gets, and that only the expected
// redirect, a failed accept or the deadline ends the wait.
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "core/runtime.h"
#include "core/task_strand.h"
#include "core/ui_language.h"
#include "oauth/loopback_listener.h"
#include "oauth/redirect_wait.h"
#include "support/manual_clock.h"
#include "support/patience.h"

namespace velta::oauth {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// A future needs a default-constructible value.
Task<std::optional<Result<RedirectParams>>> boxed(Task<Result<RedirectParams>> t) { co_return co_await std::move(t); }

// Runs wait_for_redirect on the runtime's threads while the test thread plays the local clients
// with blocking sockets. A test calls start() or start_with() once, talks to the port, and takes
// the result with outcome().
struct Responder {
    Runtime rt{2, 1};
    // Time moves on this clock only through advance(), so the 300 second deadline costs no real
    // waiting.
    test::ManualClock clock;
    asio::io_context client_io;  // the local clients, driven synchronously
    std::uint16_t port = 0;
    std::future<std::optional<Result<RedirectParams>>> done;

    // Returns void because the ASSERT macros leave the function with a plain return. It sets
    // English, so a test that wants another language must switch after this call.
    void start(std::string_view host = "127.0.0.1", Duration limit = 300s) {
        set_ui_language(UiLanguage::English);
        auto bound = bind_loopback(rt.executor(), host);
        ASSERT_TRUE(bound.ok()) << bound.error().text();
        // The port is copied out first, because the next line moves the listeners away.
        port = bound->port;
        start_with(std::move(bound).value(), limit);
    }
    // Takes listeners built elsewhere, so a test can pass in broken ones. It does not set port,
    // which connect() and port_open() need.
    void start_with(LoopbackListeners listeners, Duration limit = 300s) {
        // The deadline is a fixed point on the manual clock, worked out before the coroutine runs.
        // With the default limit, advancing 300 seconds in total reaches it however late the wait
        // gets going.
        auto wait = wait_for_redirect(std::move(listeners), "S", clock, clock.steady_now() + limit);
        done = asio::co_spawn(task_strand(rt.executor()), boxed(std::move(wait)), asio::use_future);
        // The deadline is parked on the clock once the wait runs, unless the
        // wait ended first (a listener that fails at once parks nothing).
        const auto until = std::chrono::steady_clock::now() + velta::test::kPatience;
        // Polls in slices of 10 ms of real time so that both ways out are looked at in turn: a
        // parked deadline, or a wait that is already over. The outer bound uses the steady clock
        // because the manual one stands still here.
        while (!clock.await_pending_waits([](std::size_t n) { return n > 0; }, 10ms)) {
            if (ended()) return;
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the wait neither parked its deadline nor ended";
        }
    }
    // The socket comes back on the heap so a test can hold it open or drop it when it likes. A
    // failed connect throws, which fails the test.
    std::unique_ptr<tcp::socket> connect(asio::ip::address at = asio::ip::address_v4::loopback()) {
        auto s = std::make_unique<tcp::socket>(client_io);
        s->connect(tcp::endpoint(at, port));
        return s;
    }
    static void send(tcp::socket& s, std::string_view bytes) { asio::write(s, asio::buffer(bytes)); }
    // Everything the responder writes until it closes.
    static std::string answer(tcp::socket& s) {
        std::string out;
        boost::system::error_code ec;
        // The read goes on until the responder closes, and end of file is reported through ec,
        // which is expected and ignored. An empty result therefore means the connection ended
        // without one byte of answer.
        asio::read(s, asio::dynamic_buffer(out), ec);
        return out;
    }
    // Looks at the future without waiting or taking its value, so it can be asked repeatedly
    // before outcome().
    bool ended() { return done.wait_for(0s) == std::future_status::ready; }
    // get() empties the future, so this works once per Responder, and ended() must not be called
    // afterwards.
    Result<RedirectParams> outcome() {
        EXPECT_EQ(done.wait_for(20s), std::future_status::ready);
        return std::move(*done.get());
    }
    // Tests the port by really connecting over IPv4. While the listener is up, this makes one more
    // short-lived client.
    bool port_open() {
        tcp::socket s(client_io);
        boost::system::error_code ec;
        s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        return !ec;
    }
};

TEST(LoopbackRedirect, MisbehavingLocalClientsNeitherStallNorEndTheWait) {
    Responder r;
    r.start();
    // A pre-connect that never speaks, held open the whole time.
    auto idle = r.connect();

    auto icon = r.connect();
    // The idle client connected first and is still silent. This answer can only arrive if
    // connections are served side by side; one at a time, the read below would hang.
    Responder::send(*icon, "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(Responder::answer(*icon), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // The count is 24 bytes for the status line, 19 for each of the two headers and 2 for the
    // blank line.
    EXPECT_EQ(not_found_answer().size(), 64u);

    // A code alone is not enough: with the state T instead of S the request is turned away like
    // the icon, and the wait goes on.
    auto wrong = r.connect();
    Responder::send(*wrong, "GET /?code=c&state=T HTTP/1.1\r\n\r\n");
    EXPECT_EQ(Responder::answer(*wrong).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);

    auto silent = r.connect();
    // Closes the sending half only. The responder sees the end of input after zero bytes, while
    // this side can still read the answer.
    silent->shutdown(tcp::socket::shutdown_send);
    EXPECT_EQ(Responder::answer(*silent).rfind("HTTP/1.1 404", 0), 0u) << "nothing read is no redirect";
    // The responder may meet the close at any point of its accept or read. The browser succeeding
    // further down shows that the wait survived it.
    r.connect()->close();  // gone at once
    EXPECT_FALSE(r.ended());

    // The request line arrives in pieces, the state echoed nowhere.
    auto browser = r.connect();
    // The cuts fall inside the word "state" and inside the protocol version, so the responder has
    // to collect input up to the end of the line before judging it.
    Responder::send(*browser, "GET /?code=the-code&sta");
    Responder::send(*browser, "te=S&scope=a+b HT");
    Responder::send(*browser, "TP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string page = Responder::answer(*browser);
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("Authorization received"), std::string::npos);
    EXPECT_EQ(page.find("the-code"), std::string::npos);

    auto got = r.outcome();
    ASSERT_TRUE(got.ok()) << got.error().text();
    // The whole parameter set is handed back, not just the code, with '+' in the scope already
    // turned into a space.
    EXPECT_EQ(*got, (RedirectParams{{"code", "the-code"}, {"scope", "a b"}, {"state", "S"}}));
    // Reading to the end returns only because finishing the wait also closes connections that
    // never spoke.
    EXPECT_EQ(Responder::answer(*idle), "") << "the idle connection is closed with the wait";
    EXPECT_FALSE(r.port_open()) << "the listener is closed";
}

TEST(LoopbackRedirect, AnIdleConnectionIsDroppedAfterItsReadLimitAndADeniedRedirectEndsTheWait) {
    Responder r;
    r.start();
    auto idle = r.connect();
    auto half = r.connect();
    // The query already names the right state and an error, yet it must not count while the line
    // is unfinished, since more of it could still follow.
    Responder::send(*half, "GET /?state=S&error=access_denied");  // never finishes its line
    // Three waits are the deadline and one read limit for each connection. All must be parked
    // before the clock jumps: a limit that starts after the jump would have its full time ahead,
    // and the reads below would block.
    ASSERT_TRUE(r.clock.await_pending_waits([](std::size_t n) { return n >= 3; }));
    r.clock.advance(kConnectionReadLimit);
    EXPECT_EQ(Responder::answer(*idle), "") << "closed without an answer";
    EXPECT_EQ(Responder::answer(*half), "");
    EXPECT_FALSE(r.ended());

    // Switched while the wait is running: the page is written in the language of the moment it is
    // answered. The expected text below is built under the same setting.
    set_ui_language(UiLanguage::German);
    auto browser = r.connect();
    Responder::send(*browser, "GET /?state=S&error=access_denied&error_description=no HTTP/1.1\r\n\r\n");
    EXPECT_EQ(Responder::answer(*browser), redirect_page_answer(true));
    auto got = r.outcome();
    // A refusal by the user is still a successful wait. Turning the error parameter into a failure
    // is left to code_from_redirect.
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->at("error"), "access_denied");
}

TEST(LoopbackRedirect, TheDeadlineEndsTheWaitAndFreesThePort) {
    const struct {
        UiLanguage lang;
        const char* text;
    } cases[] = {{UiLanguage::English, "authentication timed out"},
                 {UiLanguage::French, "délai d'authentification dépassé"},
                 {UiLanguage::German, "Zeitüberschreitung bei der Authentifizierung"}};
    for (const auto& c : cases) {
        Responder r;
        r.start();
        // Set after start(), which switches to English. The timeout text is built when the
        // deadline strikes, so it follows this later choice.
        set_ui_language(c.lang);
        auto idle = r.connect();
        // 299 of the 300 seconds must leave the wait open, and the one that follows must end it,
        // with a connected but silent client making no difference.
        r.clock.advance(299s);
        EXPECT_FALSE(r.ended());
        r.clock.advance(1s);
        auto got = r.outcome();
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().text(), c.text);
        EXPECT_FALSE(r.port_open());
    }
}

TEST(LoopbackRedirect, AFailedAcceptEndsTheWait) {
    Responder r;
    // start() is not used here, so the language it would have set has to be set by hand.
    set_ui_language(UiLanguage::English);
    LoopbackListeners broken;
    broken.v4 = std::make_unique<tcp::acceptor>(r.rt.executor());
    broken.v4->open(tcp::v4());  // never listening: accept fails
    // The failure may come before or after the deadline is parked; start_with() copes with both.
    r.start_with(std::move(broken));
    auto got = r.outcome();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text().rfind("loopback connection: ", 0), 0u) << got.error().text();
}

TEST(LoopbackRedirect, PagesInThreeLanguagesCountTheirBytes) {
    set_ui_language(UiLanguage::English);
    // The page is written out in full so that any change to its markup or wording shows here. The
    // length in the header is then taken from this text.
    const std::string body =
        "<!doctype html><html lang=en><head><meta charset=utf-8><title>Corvane</title></head><body "
        "style=\"font-family:system-ui,sans-serif;text-align:center;padding-top:4rem;color:#1f2937\"><h2>"
        "Authorization received</h2><p>Return to Corvane to finish signing in. You can close this tab.</p></body></html>";
    EXPECT_EQ(redirect_page_answer(false), "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    EXPECT_NE(redirect_page_answer(true).find("<h2>Authorization denied</h2><p>Return to Corvane to try again.</p>"),
              std::string::npos);

    const struct {
        UiLanguage lang;
        const char* lang_attr;
        const char* received;
        const char* denied;
    } cases[] = {
        {UiLanguage::French, "lang=fr>", "<h2>Autorisation reçue</h2><p>Revenez dans Corvane : la connexion s'y termine. Vous pouvez fermer cet onglet.</p>",
         "<h2>Autorisation refusée</h2><p>Revenez dans Corvane pour recommencer.</p>"},
        {UiLanguage::German, "lang=de>",
         "<h2>Autorisierung erhalten</h2><p>Kehren Sie zu Corvane zurück, um die Anmeldung abzuschließen. Sie können diesen Tab schließen.</p>",
         "<h2>Autorisierung verweigert</h2><p>Kehren Sie zu Corvane zurück, um es erneut zu versuchen.</p>"},
    };
    for (const auto& c : cases) {
        set_ui_language(c.lang);
        for (bool denied : {false, true}) {
            // Letters such as ç and ü take two bytes in UTF-8, so a Content-Length counted in
            // characters would be too small and the browser would cut the page short.
            const std::string answer = redirect_page_answer(denied);
            const auto split = answer.find("\r\n\r\n");
            // Skips the four bytes of the blank line, leaving exactly the body that Content-Length
            // must describe.
            const std::string page = answer.substr(split + 4);
            EXPECT_NE(page.find(c.lang_attr), std::string::npos);
            EXPECT_NE(page.find(denied ? c.denied : c.received), std::string::npos) << page;
            EXPECT_NE(answer.find("Content-Length: " + std::to_string(page.size()) + "\r\n"), std::string::npos);
        }
    }
}

// The IPv6 side played: each outcome in turn, the attempts it took.
TEST(LoopbackBind, LocalhostRetriesATakenIpv6PortAndFallsBackToIpv4Alone) {
    set_ui_language(UiLanguage::English);
    Runtime rt{1, 1};
    // The system category makes the error's message the platform's own wording, which the expected
    // texts in the table quote.
    const auto fail = [](int err) { return boost::system::error_code(err, boost::system::system_category()); };
    // A taken port is worth another attempt, up to 16 in all. An address or family the machine
    // lacks means going on with IPv4 alone, without a retry. Any other error, here EACCES, fails
    // the whole bind at once.
    const struct {
        std::vector<int> outcomes;  // per attempt; 0 binds for real
        bool ok;
        bool with_v6;
        int attempts;
        std::string error;
    } cases[] = {
        {{0}, true, true, 1, ""},
        {{EADDRINUSE, EADDRINUSE, 0}, true, true, 3, ""},
        {{EADDRNOTAVAIL}, true, false, 1, ""},
        {{EAFNOSUPPORT}, true, false, 1, ""},
        {{EACCES}, false, false, 1, "cannot listen on loopback: Permission denied"},
        {std::vector<int>(16, EADDRINUSE), false, false, 16, "cannot listen on loopback: Address already in use"},
    };
    for (const auto& c : cases) {
        int attempts = 0;
        std::vector<std::uint16_t> ports;
        Ipv6Binder binder = [&](tcp::acceptor& a, const tcp::endpoint& at) {
            EXPECT_TRUE(at.address().is_loopback() && at.address().is_v6());
            ports.push_back(at.port());
            // at() throws if there are more attempts than scripted, so a seventeenth try would
            // fail the test instead of reading past the list.
            const int outcome = c.outcomes.at(static_cast<std::size_t>(attempts++));
            // A successful attempt binds to a port the system picks instead of the one asked for,
            // so another process holding that port cannot upset the scripted count.
            return outcome == 0 ? bind_ipv6_listener(a, tcp::endpoint(tcp::v6(), 0)) : fail(outcome);
        };
        auto bound = bind_loopback(rt.executor(), "localhost", binder);
        EXPECT_EQ(attempts, c.attempts);
        ASSERT_EQ(bound.ok(), c.ok) << (bound.ok() ? "" : bound.error().text());
        if (!c.ok) {
            EXPECT_EQ(bound.error().text(), c.error);
            continue;
        }
        EXPECT_EQ(static_cast<bool>(bound->v6), c.with_v6);
        EXPECT_EQ(bound->v4->local_endpoint().address(), asio::ip::address_v4::loopback());
        EXPECT_EQ(bound->v4->local_endpoint().port(), bound->port);
        // The last attempt is the one compared, because a retry may have moved to a different IPv4
        // port.
        EXPECT_EQ(ports.back(), bound->port) << "IPv6 is asked for the IPv4 listener's port";
    }
}

TEST(LoopbackBind, OnlyLoopbackAddressesAreBound) {
    set_ui_language(UiLanguage::English);
    Runtime rt{1, 1};
    int asked = 0;
    // Reports success without binding anything; what matters is the count, which must stay at zero
    // when the host is the IPv4 address.
    Ipv6Binder counting = [&](tcp::acceptor&, const tcp::endpoint&) {
        ++asked;
        return boost::system::error_code();
    };
    auto google = bind_loopback(rt.executor(), "127.0.0.1", counting);
    ASSERT_TRUE(google.ok());
    EXPECT_EQ(google->v4->local_endpoint().address().to_string(), "127.0.0.1");
    EXPECT_FALSE(google->v6);
    EXPECT_EQ(asked, 0);
    // The wildcard address, an address outside loopback and a foreign name are refused alike, so
    // the listener cannot be reached from other machines.
    for (const char* host : {"0.0.0.0", "192.0.2.7", "example.org"}) {
        auto refused = bind_loopback(rt.executor(), host);
        ASSERT_FALSE(refused.ok()) << host;
        EXPECT_EQ(refused.error().text().rfind("cannot listen on loopback: ", 0), 0u) << refused.error().text();
    }
    // This machine as it is: IPv6 loopback or not, the sign-in gets a listener.
    auto real = bind_loopback(rt.executor(), "localhost");
    ASSERT_TRUE(real.ok()) << real.error().text();
    // The redirect URI names a single port, and the browser may resolve localhost to either
    // family, so both listeners have to share it.
    if (real->v6) { EXPECT_EQ(real->v6->local_endpoint().port(), real->port); }
}

TEST(LoopbackRedirect, BothListenersAnswerWhenIpv6IsThere) {
    Responder r;
    r.start("localhost");
    boost::system::error_code ec;
    tcp::socket probe(r.client_io);
    // Connecting is the check for IPv6 here: the bind falls back to IPv4 silently, and the test
    // then has nothing to show and is skipped.
    probe.connect(tcp::endpoint(asio::ip::address_v6::loopback(), r.port), ec);
    if (ec) GTEST_SKIP() << "no IPv6 loopback here";
    // The probe is already an open connection, so it serves as the first IPv6 client.
    Responder::send(probe, "GET /favicon.ico HTTP/1.1\r\n\r\n");
    EXPECT_EQ(Responder::answer(probe).rfind("HTTP/1.1 404", 0), 0u);
    auto browser = r.connect(asio::ip::address_v6::loopback());
    Responder::send(*browser, "GET /?code=6&state=S HTTP/1.1\r\n\r\n");
    EXPECT_EQ(Responder::answer(*browser).rfind("HTTP/1.1 200 OK", 0), 0u);
    // A redirect that arrives on the IPv6 listener ends the one wait that both listeners share.
    EXPECT_EQ(r.outcome()->at("code"), "6");
}

}  // namespace
}  // namespace velta::oauth
