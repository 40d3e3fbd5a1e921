// The client against the scripted server: sign-in, STARTTLS, commands cut
// off by their limits, refusals, moves, the Sent copy, Gmail ids and hostile
// answers. Time moves only through the manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <openssl/pem.h>

#include "accounts/account_saves.h"
#include "core/runtime.h"
#include "core/task_strand.h"
#include "core/ui_language.h"
#include "http/curl_engine.h"
#include "mail/imap/gmail_ids.h"
#include "mail/imap/collect.h"
#include "mail/imap/connect.h"
#include "mail/imap/xoauth2.h"
#include "mail/tls/tls_handshake.h"
#include "mail/watch/watch_outcome.h"
#include "mail/session/session_credentials.h"
#include "core/memory_credential_store.h"
#include "oauth/token_store.h"
#include "support/fake_oauth_token_endpoint.h"
#include "support/test_ca.h"
#include "net/fetcher.h"
#include "net/http_lookup.h"
#include "mail/imap/folder_session.h"
#include "mail/imap/list_folders.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/message_fetch.h"
#include "mail/imap/move_message.h"
#include "mail/imap/sent_copy.h"
#include "mail/imap/store_flags.h"
#include "mail/imap/summary_fetch.h"
#include "support/fake_imap_server.h"
#include "support/io_loop.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/name_lookups.h"
#include "support/patience.h"

namespace velta::imap {
namespace {

using namespace std::chrono_literals;
using Server = test::FakeImapServer;
using SessionPtr = std::unique_ptr<ImapSession>;

// Holds what a connect needs against a scripted server. ctx points at the clock beside it, so a
// Harness must stay in place and outlive the tasks that were given its ctx.
struct Harness {
    test::IoLoop loop;
    test::ManualClock clock;
    tls::ConnectionContext ctx;
    test::TestLookups lookups;

    Harness() {
        // Error texts are compared word for word, so the language is fixed first.
        set_ui_language(UiLanguage::English);
        ctx.clock = &clock;
        ctx.anchors = *tls::TrustAnchors::from_pem(test::test_certs().ca.cert_pem);
        ctx.pins = std::make_shared<tls::MemoryPinStore>();
    }
    // The port is the one this server listens on, so an account belongs to one Server and has to
    // be built after it.
    Account account(const Server& s, Security sec = Security::Ssl) const {
        Account a;
        a.id = "acc";
        a.email = "me@test.local";
        a.imap_host = "localhost";
        a.imap_port = s.port();
        a.imap_security = sec;
        return a;
    }
    Result<SessionPtr> connect(const Account& a, const LoginSecret& secret) {
        return loop.run(imap_connect(ctx, a, secret));
    }
    // Puts the LOGIN step in front of what the test has already scripted, so tests can list their
    // own commands first and sign in afterwards. A failed sign-in is recorded and gives null, so
    // the session has to be checked before it is used.
    SessionPtr signed_in(Server& s) {
        s.first("LOGIN", {"$TAG OK logged in"});
        auto r = connect(account(s), LoginSecret::password("secret"));
        EXPECT_TRUE(r.ok()) << r.error().text();
        return r.ok() ? std::move(*r) : nullptr;
    }
    // Starts `task`; once `ready()` holds (the server has seen what it
    // waits for), moves time by `step` until the task ends.
    template <class T, class Ready>
    T run_with_time(Task<T> task, Duration step, Ready ready, int max_steps = 4) {
        // Filled when the task ends, so an empty slot means it is still running.
        std::optional<T> slot;
        loop.start(std::move(task), slot);
        // Time must not move before the server has seen the command. Otherwise a limit of an
        // earlier step, such as the connect, could run out in its place.
        loop.turn_until([&] { return slot.has_value() || ready(); });
        // With a step of 15s and the default of four steps, at most 60s of manual time go by. The
        // loop turns before each advance, so a task that can end without more time does so.
        for (int i = 0; i < max_steps && !slot; ++i) {
            loop.turn_until([&] { return slot.has_value(); }, 20);
            if (slot) break;
            clock.advance(step);
            loop.turn_until([&] { return slot.has_value(); }, 200);
        }
        // A task that outlasts all the steps fails the test here instead of hanging it.
        if (!slot) throw std::runtime_error("task did not end");
        return std::move(*slot);
    }
};

// Skips the tag: in "A0001 LOGIN me" the comparison starts after the first space. "EXPUNGE"
// therefore does not match a "UID EXPUNGE" line, and a line without a space never matches.
bool has_line_starting(const Server& s, std::string_view prefix) {
    for (const auto& l : s.received()) {
        auto sp = l.find(' ');
        if (sp != std::string::npos && l.compare(sp + 1, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

TEST(ImapSignIn, LoginOverTlsAndItsRefusals) {
    Harness h;
    {
        Server s(h.loop.executor(), Server::Mode::Tls);
        auto session = h.signed_in(s);
        ASSERT_TRUE(session);
        // The whole list is compared, so the client must have sent this one line and nothing
        // before or after it.
        EXPECT_EQ(s.received(), std::vector<std::string>{"A0001 LOGIN me@test.local secret"});
    }
    // The mark says the sign-in step refused, outside the display text.
    struct Case {
        std::vector<std::string> reply;
        Server::After after;
        std::string text;
        bool refusal;                     // class 6
        // No value means no mark at all, while an empty string means a mark whose reply carried no
        // code. "NO wrong password" gives the empty one, a BYE gives none.
        std::optional<std::string> mark;  // the sign-in mark's code
        // Narrower than the mark: the UNAVAILABLE row was refused at sign-in and is marked, yet it
        // does not count as a refused sign-in. A passing server fault must not read as a bad
        // password.
        bool refused_sign_in;
    } cases[] = {
        {{"$TAG NO [AUTHENTICATIONFAILED] Authentication failed."}, Server::After::Nothing,
         "IMAP: no response: [AUTHENTICATIONFAILED] Authentication failed.", true, "AUTHENTICATIONFAILED", true},
        {{"$TAG NO wrong password"}, Server::After::Nothing, "IMAP: no response: wrong password", true, "", true},
        {{"$TAG BAD syntax"}, Server::After::Nothing, "IMAP: bad response: syntax", true, "", true},
        {{"$TAG NO [UNAVAILABLE] try later"}, Server::After::Nothing, "IMAP: no response: [UNAVAILABLE] try later",
         true, "UNAVAILABLE", false},
        {{"* BYE going away"}, Server::After::Close, "IMAP: connection lost", false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Server s(h.loop.executor(), Server::Mode::Tls);
        s.on("LOGIN", c.reply, c.after);
        // Eight characters but nine bytes, since "ä" takes two in UTF-8. The literal's count is in
        // bytes, which is why {9} is expected below.
        auto r = h.connect(h.account(s), LoginSecret::password("pässword"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.text);
        // The reason is asked for only once the kind is known to be Session.
        EXPECT_EQ(r.error().kind() == AppError::Kind::Session && r.error().reason() == SessionReason::CommandRefused,
                  c.refusal);
        const SignInRefusal* mark = r.error().sign_in_refusal();
        EXPECT_EQ(mark != nullptr, c.mark.has_value());
        // The check above records a mismatch and goes on, so both sides are tested again before
        // they are dereferenced.
        if (mark && c.mark) {
            EXPECT_EQ(mark->code, *c.mark);
        }
        EXPECT_EQ(r.error().is_refused_sign_in(), c.refused_sign_in);
        EXPECT_EQ(r.error().text().find("pässword"), std::string::npos);
        // 8-bit passwords travel as a literal.
        EXPECT_EQ(s.received().at(0), "A0001 LOGIN me@test.local {9}\r\npässword");
    }
}

// The key a relaxed account pins for `pair`'s certificate.
std::string pin_of(const test::KeyPair& pair) {
    // The BIO reads the pair's PEM text in place, so the text must outlive it. The parsed
    // certificate has its own storage, and the BIO can be freed before the fingerprint is taken. A
    // PEM that does not parse gives an empty string.
    BIO* bio = BIO_new_mem_buf(pair.cert_pem.data(), static_cast<int>(pair.cert_pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    std::string fp = cert ? tls::public_key_fingerprint(cert) : std::string();
    X509_free(cert);
    return fp;
}

// A server that asks for a client certificate, the account's own pinned and
// unchanged or trusted: over TLS 1.2 the handshake fails, over TLS 1.3 the
// greeting's read. Either way the text is the library's alert, in every
// language, and the watcher does not take it for a refused certificate.
TEST(ImapSignIn, AServerAskingForAClientCertificateIsTheHandshakesFailure) {
    // In TLS 1.3 the client finishes its side of the handshake before the server has judged its
    // certificate, so the alert arrives with the first read. In TLS 1.2 it still falls inside the
    // handshake.
    const struct {
        int version;
        const char* text;
    } cases[] = {
        {TLS1_2_VERSION, "TLS: sslv3 alert handshake failure (SSL routines)"},
        {TLS1_3_VERSION, "IMAP: io: tlsv13 alert certificate required (SSL routines)"},
    };
    for (const bool pinned : {true, false}) {
        for (const auto& c : cases) {
            for (const UiLanguage lang : {UiLanguage::English, UiLanguage::French, UiLanguage::German}) {
                SCOPED_TRACE(std::string(pinned ? "pinned: " : "trusted: ") + c.text);
                set_ui_language(lang);
                Harness h;
                // The self-signed leaf needs the relaxed account and a pin, while the localhost
                // one passes ordinary verification. Both must get past the server's certificate,
                // so that the client certificate is all that is left to fail.
                const test::KeyPair& leaf = pinned ? test::test_certs().self_signed : test::test_certs().localhost;
                Server s(h.loop.executor(), Server::Mode::Tls, leaf);
                s.ask_for_client_certificate(c.version);
                Account a = h.account(s);
                a.allow_invalid_certs = pinned;
                // The pin is saved beforehand under the id, host and port that the connect will
                // use. The relaxed account then meets a known key, and a changed certificate
                // cannot be the cause.
                if (pinned) {
                    ASSERT_TRUE(
                        h.loop.run(h.ctx.pins->save(tls::pin_key(a.id, "localhost", s.port()), pin_of(leaf))).ok());
                }
                auto r = h.connect(a, LoginSecret::password("secret"));
                ASSERT_FALSE(r.ok());
                EXPECT_EQ(r.error().text(), c.text);
                // The failure counts as a handshake failure for both versions, although the TLS
                // 1.3 text starts with "IMAP: io".
                EXPECT_EQ(r.error().transport().failure, TransportFailure::HandshakeFailed);
                // The watcher sees a server it cannot reach, and not because of a timeout.
                EXPECT_EQ(mail::describe_outcome(mail::classify_watch_error(r.error(), std::nullopt)),
                          "Unreachable { timeout: false }");
            }
        }
    }
    set_ui_language(UiLanguage::English);
}

// A name server that never answers: the connect still ends at its limit.
TEST(ImapSignIn, ALookupThatNeverAnswersEndsAtTheConnectLimit) {
    Harness h;
    // The lookup is replaced before the connect is built. No server is needed, since the connect
    // never gets an address.
    h.ctx.lookup = h.lookups.never_answering();
    Account a;
    a.id = "acc";
    a.email = "me@test.local";
    a.imap_host = "stuck.test";
    a.imap_port = 993;
    a.imap_security = Security::Ssl;
    auto r = test::end_at_limit(h.loop, h.clock, h.lookups, imap_connect(h.ctx, a, LoginSecret::password("secret")),
                                kStepLimit);
    // An empty r means the connect had not ended by its limit, which is a different failure from
    // ending with the wrong error.
    ASSERT_TRUE(r) << "the connect waited for the lookup past its limit";
    ASSERT_FALSE(r->ok());
    // The text names the host and port that were tried, though the time was spent on the lookup.
    EXPECT_EQ(r->error().text(), "IMAP: connect stuck.test:993 — timed out");
    EXPECT_EQ(r->error().reason(), SessionReason::Transport);
}

// A name server that drops every query: each lookup holds its thread until
// the test lets it go.
struct HungResolver {
    // Setting this once lets all the waiting lookups go. It can be set a single time, so each path
    // through a test must release exactly once.
    std::promise<void> release;
    // Taken from the promise above, so the order of these two members matters. A shared future can
    // be waited on by many lookup threads at once.
    std::shared_future<void> released = release.get_future().share();
    // Shared, so that the resolvers handed out can go on counting without referring back to this
    // object.
    std::shared_ptr<std::atomic<int>> entered = std::make_shared<std::atomic<int>>(0);

    // The lambda holds copies of the future and of the counter, not a pointer to this object.
    // Resolvers may therefore be copied into pools and run on their threads.
    net::HostResolver resolver() const {
        return [released = released, entered = entered](const std::string&) -> net::HostAnswer {
            // Counted before the wait, so the number tells how many threads are being held.
            ++*entered;
            released.wait();
            return std::string("too late");
        };
    }
};

// A runtime whose HTTP environment the hung lookups are made through.
struct HungWebRequests {
    // First member, because env is built from it. Members go in reverse order, so hung's promise
    // goes before the runtime, and an unreleased promise still wakes its waiters as it is
    // destroyed.
    Runtime rt{2, 2};
    http::Environment env = environment_of(rt);
    HungResolver hung;

    // The engine runs on the runtime's executor and blocking work goes to its blocking executor,
    // so web requests and the harness loop do not share a thread pool.
    static http::Environment environment_of(Runtime& rt) {
        http::Environment env;
        env.engine = http::Engine::create(rt.executor());
        env.blocking = rt.blocking_executor();
        return env;
    }
};

// Once `hung` holds a whole lane's worth of lookups, the account's connect
// to a server that answers at once; the lookups are let go either way.
::testing::AssertionResult connects_at_once(Harness& h, HungResolver& hung) {
    // Bounded only so that a broken pool fails here instead of hanging.
    test::eventually([&] { return hung.entered->load() >= 4; });
    // The lookups are released on this early exit too. The callers wait for all their requests
    // afterwards and would otherwise wait for ever.
    if (hung.entered->load() < 4) {
        hung.release.set_value();
        return ::testing::AssertionFailure() << "only " << hung.entered->load() << " lookups started";
    }
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.first("LOGIN", {"$TAG OK logged in"});
    h.ctx.lookup = test::answering_lookup("127.0.0.1");
    // Kept in named variables because the task goes on after the statement that starts it; they
    // have to live until the loop has finished with it.
    const Account account = h.account(s);
    const LoginSecret secret = LoginSecret::password("secret");
    std::optional<Result<SessionPtr>> connected;
    h.loop.start(imap_connect(h.ctx, account, secret), connected);
    // A connect behind the hung lookups never ends before their release:
    // the bound is only the verdict on that.
    const bool at_once = h.loop.turn_until([&] { return connected.has_value(); });
    // The verdict is already taken, so the release cannot turn a late connect into a prompt one.
    // The next line lets a delayed connect end before the locals it uses go away.
    hung.release.set_value();
    h.loop.turn_until([&] { return connected.has_value(); });
    // Lateness is reported first: a connect that succeeds after the release still counts as a
    // failure here.
    if (!at_once) return ::testing::AssertionFailure() << "the connect waited behind the hung lookups";
    if (!connected || !connected->ok())
        return ::testing::AssertionFailure() << (connected ? connected->error().text() : "no answer");
    return ::testing::AssertionSuccess();
}

// Remote pictures name their own hosts, and a name server that drops their
// queries holds their lookups for minutes: the account's own connect must
// not queue behind them.
TEST(ImapSignIn, HungPictureLookupsDoNotDelayTheAccountsConnect) {
    Harness h;
    HungWebRequests web;
    // The names refer to web's own members, so releasing hung here is what frees the resolver
    // handed to the fetcher.
    auto& [rt, env, hung] = web;
    // The builder gives either a fetcher or another alternative, and std::get throws for the
    // other, which ends the test at once.
    auto fetcher = std::get<net::Fetcher>(net::build_fetcher(net::default_fetch_policy(), env, hung.resolver()));
    std::vector<std::future<net::FetchOutcome>> pictures;
    // Eight fetches for eight different hosts, pics0 to pics7, are twice the four lookups that
    // fill the lane. The others have to queue.
    for (int i = 0; i < 8; ++i) {
        pictures.push_back(asio::co_spawn(task_strand(rt.executor()),
                                          net::fetch(fetcher, fmt::format("https://pics{}.test/a.png", i)),
                                          asio::use_future));
    }
    EXPECT_TRUE(connects_at_once(h, hung));
    // connects_at_once has released the lookups on every path by now, so these waits end. They
    // keep the fetcher alive until its last coroutine is done.
    for (auto& p : pictures) p.wait();
}

// The web requests (the maker's services, CardDAV, OAuth, discovery, the
// update download) look their names up through the program's lookup too:
// hung there, they must not hold the accounts' connects either.
TEST(ImapSignIn, HungServiceLookupsDoNotDelayTheAccountsConnect) {
    Harness h;
    HungWebRequests web;
    auto& [rt, env, hung] = web;
    // Set before the client is built from env, so that its requests go through the web lane and
    // the hung resolver.
    env.lookup = net::http_lookup(net::LookupLane::web_requests, hung.resolver());
    const http::Client client(env, {});
    const char* const services[] = {"https://api.maker.test/v1/status", "https://dav.example.test/card/",
                                    "https://oauth2.example.test/token", "https://updates.maker.test/artefact"};
    std::vector<std::future<http::Outcome>> requests;
    for (int i = 0; i < 8; ++i) {
        // i % 4 asks each of the four services twice: requests 0 and 4 both go to the first one.
        requests.push_back(asio::co_spawn(task_strand(rt.executor()), client.send({.url = services[i % 4]}),
                                          asio::use_future));
    }
    EXPECT_TRUE(connects_at_once(h, hung));
    // The client has to outlive its requests, so all of them are waited for before the test
    // returns.
    for (auto& r : requests) r.wait();
}

// The same for an OAuth account whose token is due: its sign-in waits for
// the refresh, whose name is looked up on the mail servers' lane too.
TEST(ImapSignIn, HungServiceLookupsDoNotDelayAnOAuthAccountsRefreshAndConnect) {
    Harness h;
    HungWebRequests web;
    auto& [rt, env, hung] = web;
    env.lookup = net::http_lookup(net::LookupLane::web_requests, hung.resolver());
    // Adds the test CA to what this environment's requests trust.
    env.extra_ca_pem = test::test_certificates().ca_pem;
    const http::Client client(env, {});
    std::vector<std::future<http::Outcome>> requests;
    for (int i = 0; i < 8; ++i)
        requests.push_back(asio::co_spawn(task_strand(rt.executor()),
                                          client.send({.url = "https://api.maker.test/v1/status"}), asio::use_future));
    test::eventually([&] { return hung.entered->load() >= 4; });
    // Eight requests were sent, but exactly four lookups have started. The lane is full, and a
    // refresh sent down it would have to wait behind them.
    ASSERT_EQ(hung.entered->load(), 4) << "the web lane is not held";

    test::FakeOAuthTokenEndpoint google("/token");
    oauth::ProviderSettings providers = oauth::build_provider_settings();
    // A name the client looks up (it answers "localhost" itself).
    std::string url = google.url();
    url.replace(url.find("localhost"), std::string_view("localhost").size(), "oauth.test");
    providers.google.token_url = url;
    // The refresh gets its own resolver here instead of env's lookup, which is the hung one. It is
    // therefore free to go on while the web lane is held.
    auto oauth_env = std::make_shared<const oauth::OAuthEnvironment>(
        oauth::token_environment(env, providers, test::answering_lookup("127.0.0.1").resolver));
    auto store = std::make_shared<MemoryCredentialStore>();
    Server s(h.loop.executor(), Server::Mode::Tls);
    Account account = h.account(s);
    account.auth_method = AuthMethod::Oauth;
    account.provider = "google";
    // The stored tokens hold the access token "stale". The sign-in scripted further down expects
    // "fresh-access", so handing back the stored one would not do.
    ASSERT_TRUE(accounts::store_refreshed_tokens(nullptr, *store, "acc", {"google", "r", "stale", 0}).ok());
    mail::SessionEnvironment session{store, rt.blocking_executor(), &h.clock, oauth_env, nullptr};
    // Runs on the runtime, apart from the harness loop. The lambda captures by reference, so
    // session and account have to stay alive while the refresh runs.
    auto asking = asio::co_spawn(task_strand(rt.executor()),
                                 [&]() -> Task<std::optional<Result<LoginSecret>>> {
                                     co_return co_await mail::session_credentials(session, account);
                                 },
                                 asio::use_future);
    // A refresh behind the hung lookups never ends before their release: the
    // bound is only the verdict on that, not a measure of the refresh.
    const bool in_time = asking.wait_for(test::kPatience) == std::future_status::ready;
    // Released before the verdict is asserted: the assertion may leave the test, and the web
    // requests must be able to end first.
    hung.release.set_value();
    for (auto& r : requests) r.wait();
    ASSERT_TRUE(in_time) << "the refresh waited behind the hung web lookups";
    auto secret = std::move(*asking.get());
    ASSERT_TRUE(secret.ok()) << secret.error().text();
    // The expected command carries the refreshed token in full, so signing in with any other token
    // does not match the step.
    s.first("AUTHENTICATE XOAUTH2 " + xoauth2_initial_response("me@test.local", "fresh-access"),
            {"$TAG OK signed in"});
    h.ctx.lookup = test::answering_lookup("127.0.0.1");
    auto connected = h.connect(account, *secret);
    EXPECT_TRUE(connected.ok()) << connected.error().text();
}

TEST(ImapSignIn, ANoToSelectCarriesNoSignInMark) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    // The code and wording are those of a refused sign-in on purpose. The mark has to come from
    // the step that failed, not from the text of the reply.
    s.on("SELECT", {"$TAG NO [AUTHENTICATIONFAILED] LOGIN FAILED for the shared folder"});
    auto session = h.signed_in(s);
    ASSERT_TRUE(session);
    auto selected = h.loop.run(imap_select(*session, MailboxName::wire("INBOX")));
    ASSERT_FALSE(selected.ok());
    EXPECT_EQ(selected.error().sign_in_refusal(), nullptr);
    EXPECT_FALSE(selected.error().is_refused_sign_in()) << selected.error().text();
}

TEST(ImapSignIn, NothingLeavesBeforeTlsOrWithABadArgument) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    auto none = h.connect(h.account(s, Security::None), LoginSecret::password("secret"));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().text(), "invalid: unencrypted IMAP is disabled for security reasons");
    // Gives an attempted connection the chance to reach the server, so that the next check does
    // not pass merely because the loop has not turned.
    h.loop.turn();
    EXPECT_FALSE(s.connected());

    // Sent as it stands, the line break would end the LOGIN line and make the rest a second
    // command. The argument is refused, and the error must not repeat it.
    auto crlf = h.connect(h.account(s), LoginSecret::password("pw\r\nA0002 DELETE INBOX"));
    ASSERT_FALSE(crlf.ok());
    EXPECT_EQ(crlf.error().kind(), AppError::Kind::Imap);
    EXPECT_NE(crlf.error().text().find("validate: "), std::string::npos);
    EXPECT_EQ(crlf.error().text().find("DELETE"), std::string::npos);
    // Not even the harmless part of the command may have gone out.
    EXPECT_TRUE(s.received().empty());

    // A plain server where TLS is expected: a TLS error, not a hang.
    Server plain(h.loop.executor(), Server::Mode::Plain);
    // The account expects TLS from the first byte, and a server speaking plain text cannot answer
    // that. The command list stays empty, so the password was not sent.
    auto tls = h.connect(h.account(plain), LoginSecret::password("secret"));
    ASSERT_FALSE(tls.ok());
    EXPECT_EQ(tls.error().kind(), AppError::Kind::Tls);
    EXPECT_TRUE(plain.received().empty());
}

TEST(ImapSignIn, Xoauth2ChallengesRefusalsAndSilence) {
    Harness h;
    const std::string details = "{\"status\":\"401\",\"schemes\":\"Bearer\"}";
    // The server sends this form and the error must show the one above, so the client has to
    // decode the challenge before it quotes it.
    const std::string b64 = "eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiQmVhcmVyIn0=";
    const std::string initial = xoauth2_initial_response("me@test.local", "tok");
    struct Case {
        const char* what;
        // When set, the server answers the first line with a challenge, and its tagged reply comes
        // only after the client has answered that.
        bool challenge;
        std::vector<std::string> after_answer;  // empty: the server falls silent
        std::string text;
        bool ok;
        // After a challenge the text is the server's details whatever comes next, and the tagged
        // reply adds just the mark. A server that falls silent there gives the same text but no
        // mark.
        std::optional<std::string> mark;  // the sign-in mark's code
    } cases[] = {
        {"challenge then NO", true, {"$TAG NO [AUTHENTICATIONFAILED] failed"}, "IMAP: XOAUTH2 refused by the server: " + details, false, "AUTHENTICATIONFAILED"},
        {"challenge then BAD", true, {"$TAG BAD done"}, "IMAP: XOAUTH2 refused by the server: " + details, false, ""},
        {"challenge then silence", true, {}, "IMAP: XOAUTH2 refused by the server: " + details, false, std::nullopt},
        {"NO at once", false, {"$TAG NO [AUTHENTICATIONFAILED] refused"}, "IMAP: no response: [AUTHENTICATIONFAILED] refused", false, "AUTHENTICATIONFAILED"},
        {"silence", false, {}, "IMAP: XOAUTH2 — timed out", false, std::nullopt},
        {"challenge then OK", true, {"$TAG OK welcome"}, "", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Server s(h.loop.executor(), Server::Mode::Tls);
        const auto after = c.after_answer.empty() ? Server::After::Silence : Server::After::Nothing;
        if (c.challenge) {
            // The full initial response is expected here, so a wrong user or token would not
            // match. The second step then serves the client's answer to the challenge.
            s.on("AUTHENTICATE XOAUTH2 " + initial, {"+ " + b64});
            s.on("", c.after_answer, after);
        } else {
            s.on("AUTHENTICATE XOAUTH2", c.after_answer, after);
        }
        // How many lines the server must have received before time may move: the command alone, or
        // the command and the answer to the challenge.
        const std::size_t lines = c.challenge ? 2 : 1;
        // The task is created in one statement and run in another, so the account and the token
        // need names that outlive both.
        const Account account = h.account(s);
        const LoginSecret token = LoginSecret::access_token("tok");
        auto connecting = imap_connect(h.ctx, account, token);
        // Time moves only for a server that falls silent.
        auto r = c.after_answer.empty()
                     ? h.run_with_time(std::move(connecting), 15s, [&] { return s.received().size() >= lines; })
                     : h.loop.run(std::move(connecting));
        EXPECT_EQ(r.ok(), c.ok);
        if (!r.ok()) {
            EXPECT_EQ(r.error().text(), c.text);
            const SignInRefusal* mark = r.error().sign_in_refusal();
            EXPECT_EQ(mark != nullptr, c.mark.has_value());
            if (mark && c.mark) {
                EXPECT_EQ(mark->code, *c.mark);
            }
            // In this table a mark always means a refused sign-in, because its codes are either
            // empty or AUTHENTICATIONFAILED. The LOGIN test has the row where the two differ.
            EXPECT_EQ(r.error().is_refused_sign_in(), c.mark.has_value());
        }
        if (c.challenge) {
            EXPECT_EQ(s.received().at(1), "");  // the empty answer
        }
        // The token must not show up in an error text. For a success there is no text, and 0 is
        // compared with 0.
        EXPECT_EQ(r.ok() ? 0 : r.error().text().find("tok") != std::string::npos, 0);
    }
}

TEST(ImapStartTls, TheSoundForm) {
    Harness h;
    // Lists its capabilities at once, so the client can go straight to STARTTLS without asking for
    // them.
    const char* greeting = "* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] plain";
    {
        Server s(h.loop.executor(), Server::Mode::Plain);
        s.greeting(greeting).on("STARTTLS", {"$TAG OK begin"}, Server::After::StartTls).on("LOGIN", {"$TAG OK in"});
        auto r = h.connect(h.account(s, Security::Starttls), LoginSecret::password("secret"));
        ASSERT_TRUE(r.ok()) << r.error().text();
        // Both commands have the tag A0001: numbering starts again once TLS is up, as nothing of
        // the plain session carries over.
        EXPECT_EQ(s.received(), (std::vector<std::string>{"A0001 STARTTLS", "A0001 LOGIN me@test.local secret"}));
        EXPECT_FALSE((*r)->capabilities());  // nothing learnt before TLS is kept
    }
    struct Case {
        const char* what;
        std::string greeting;
        // Set for the one greeting that lists no capabilities and lets the session go on. The
        // client then has to ask before it can tell that STARTTLS is not offered.
        bool asks_capability;
        std::string starttls_reply;  // raw bytes; empty: not reached
        std::string text;
    } cases[] = {
        {"not offered", "* OK ready", true, "", "IMAP: the server does not offer STARTTLS"},
        {"preauth greeting", "* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] hi", false, "",
         "IMAP: parse: PREAUTH greeting refused before TLS"},
        {"bytes after the OK", greeting, false, "$TAG OK begin\r\n* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] injected\r\n",
         "IMAP: parse: data received after the STARTTLS reply"},
        {"refused", greeting, false, "$TAG NO not now\r\n", "IMAP: no response: not now"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Server s(h.loop.executor(), Server::Mode::Plain);
        s.greeting(c.greeting);
        if (c.asks_capability) s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1 AUTH=PLAIN", "$TAG OK"});
        // Sent as raw bytes so that the extra line follows the OK in plain text. Kept in the
        // buffer, it would later pass for an answer given under TLS.
        if (!c.starttls_reply.empty()) s.on_raw("STARTTLS", c.starttls_reply);
        auto r = h.loop.run(imap_connect(h.ctx, h.account(s, Security::Starttls), LoginSecret::password("secret")));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.text);
        // No sign-in is attempted after any of these failures. The next line searches the whole
        // received text, so a password in some other line would be found too.
        EXPECT_FALSE(has_line_starting(s, "LOGIN"));
        EXPECT_EQ(s.received_text().find("secret"), std::string::npos);
    }
}

TEST(ImapSession, ACommandCutOffLeavesTheSessionUnusable) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1 X-GM-EXT-1", "$TAG OK"});
    // A row and then nothing: without a tagged reply the command has no end, and only its time
    // limit can finish it.
    s.on("UID FETCH", {"* 1 FETCH (UID 5 X-GM-MSGID 1 X-GM-THRID 2)"}, Server::After::Silence);
    auto session = h.signed_in(s);
    ASSERT_TRUE(session);
    // Waits for the UID FETCH to reach the server, so the time spent counts against this command
    // and not against the sign-in.
    auto r = h.run_with_time(mail::fetch_gmail_ids(*session, h.clock, {5, 6}), 20s,
                             [&] { return has_line_starting(s, "UID FETCH"); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "IMAP: X-GM-THRID : pas de réponse");
    // The rest of the answer could still arrive and be read as the reply to the next command, so
    // the session is given up for good.
    EXPECT_FALSE(session->usable());
    auto noop = h.loop.run(imap_noop(*session));
    // The NOOP fails on our side and the server never sees it.
    ASSERT_FALSE(noop.ok());
    EXPECT_EQ(noop.error().text(), "IMAP: connection lost");
    EXPECT_FALSE(has_line_starting(s, "NOOP"));
}

// The command's error text, or "ok".
template <class T>
Task<std::string> error_text_of(Task<Result<T>> task) {
    // Turns results of different types into a string, so that the listing and the fetch can be
    // driven by the same code. The task is held by value and lives as long as this coroutine.
    auto r = co_await std::move(task);
    co_return r.ok() ? std::string("ok") : r.error().text();
}

// Answers that stop part of the way through.
struct CutAnswer {
    const char* what;
    // Both the beginning of the line the server waits for and the choice of which client command
    // is run.
    const char* command;
    std::string bytes;  // the start of an answer
};
// The first answer stops inside its second LIST line. The other announces a literal of 400 bytes
// and sends 25: eleven for the From line and fourteen for the Subject line.
const std::vector<CutAnswer>& cut_answers() {
    static const std::vector<CutAnswer> cases = {
        {"mid-line", "LIST", "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\HasNoCh"},
        {"mid-literal", "UID FETCH", "* 1 FETCH (UID 7 BODY[] {400}\r\nFrom: a@b\r\nSubject: cut\r\n"},
    };
    return cases;
}

// The command that meets a cut answer, once its sign-in and selection are
// scripted: it yields the command's error text. Holds what the task reads by
// reference.
struct CutAnswerCommand {
    // Scripts what comes before the cut answer and stops there. The caller has to add the step
    // with the cut answer before starting the command.
    CutAnswerCommand(Harness& h, Server& s, const CutAnswer& c)
        : listing(std::string_view(c.command) == "LIST"), account(h.account(s)) {
        s.on("LOGIN", {"$TAG OK in"});
        if (listing) s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
        else s.on("SELECT", {"* 1 EXISTS", "$TAG OK"});
    }
    // The tasks may read the members while they run, so this object must outlive the task it
    // returns.
    Task<std::string> start(Harness& h) const {
        return listing ? error_text_of(imap_list_folders(h.ctx, account, secret))
                       : error_text_of(imap_fetch_raw(h.ctx, account, secret, inbox, uids));
    }
    // Declared first and so set first. "LIST" picks the folder listing, any other command the raw
    // fetch.
    const bool listing;
    const Account account;
    const LoginSecret secret = LoginSecret::password("secret");
    // The UID of the message in the cut literal answer.
    const std::vector<std::uint32_t> uids{7};
    const std::string inbox = "INBOX";
};

TEST(ImapSession, AServerFallenQuietMidAnswerIsDroppedAtTheSilenceLimit) {
    for (const auto& c : cut_answers()) {
        SCOPED_TRACE(c.what);
        Harness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        const CutAnswerCommand command(h, s, c);
        s.on_raw(c.command, c.bytes, Server::After::Silence);
        std::optional<std::string> answer;
        h.loop.start(command.start(h), answer);
        ASSERT_TRUE(h.loop.turn_until([&] { return has_line_starting(s, c.command) || answer; }));
        // The clock stands still while the partial answer is read, so the silence is counted from
        // this very moment in the steps below.
        h.loop.turn_until([&] { return answer.has_value(); }, 200);  // the partial answer read
        ASSERT_FALSE(answer) << *answer;
        // One second short of the limit the command must still be waiting, and one more second
        // must end it. Together the two steps fix the limit exactly instead of showing just that
        // there is one.
        h.clock.advance(kSilenceLimit - 1s);
        h.loop.turn_until([&] { return answer.has_value(); }, 100);
        ASSERT_FALSE(answer) << "cut before the limit: " << *answer;
        h.clock.advance(1s);
        ASSERT_TRUE(h.loop.turn_until([&] { return answer.has_value(); }, 5000));
        EXPECT_EQ(*answer, "IMAP: io: no answer from the server in time");
        // A wait left on the clock would mean that a timer had outlived its session.
        EXPECT_EQ(h.clock.pending_waits(), 0u) << "nothing of the dropped session waits on";
    }
}

// The same answers cut by the server closing the connection without TLS's
// close alert: the command fails as soon as the close arrives, the clock
// standing still.
TEST(ImapSession, AServerClosingMidAnswerEndsTheCommandAtOnce) {
    // Two answers, each cut in two ways, make four runs. The flag is kept beside the answer
    // because the trace and the script both need it.
    std::vector<std::pair<CutAnswer, bool>> runs;  // the answer, cut inside its TLS record
    for (const bool inside_record : {false, true})
        for (const auto& c : cut_answers()) runs.emplace_back(c, inside_record);
    for (const auto& [c, inside_record] : runs) {
        SCOPED_TRACE(std::string(c.what) + (inside_record ? ", inside a TLS record" : ""));
        Harness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        const CutAnswerCommand command(h, s, c);
        // The connection ends either in the middle of a TLS record or after a whole one. The
        // client meets these at different layers and must give the same text for both.
        if (inside_record)
            s.on_cut(c.command, c.bytes, c.bytes);
        else
            s.on_raw(c.command, c.bytes, Server::After::Close);
        std::optional<std::string> answer;
        h.loop.start(command.start(h), answer);
        // Taken before time has moved at all, so it is true only when the close itself ended the
        // command.
        const bool at_once = h.loop.turn_until([&] { return answer.has_value(); }, 3000);
        // Reached when the close went unnoticed. Moving time lets the command end by its limit, so
        // the test can report what it answered; at_once stays false.
        for (int i = 0; i < 4 && !answer; ++i) {
            h.clock.advance(kSilenceLimit);
            h.loop.turn_until([&] { return answer.has_value(); }, 200);
        }
        ASSERT_TRUE(answer);
        EXPECT_TRUE(at_once) << "ended only by the time limit: " << *answer;
        // What a command's reader answers for any answer it could not finish.
        EXPECT_EQ(*answer, "unreadable IMAP server response");
    }
}

TEST(ImapSession, GmailIdentifiers) {
    Harness h;
    {
        Server s(h.loop.executor(), Server::Mode::Tls);
        s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1 X-GM-EXT-1", "$TAG OK"});
        // The UIDs go out as given, the repeated 12 included, yet 12 comes back once. UID 5 has no
        // thread id and is left out, as is 500000, which was not asked for. UID 99 names its
        // thread twice, and the later 300 replaces 7.
        s.on("UID FETCH 12,12,5,99 (UID X-GM-MSGID X-GM-THRID)",
             {"* 1 FETCH (UID 12 X-GM-MSGID 100 X-GM-THRID 200)", "* 3 EXISTS",
              "* 2 FETCH (UID 5 X-GM-MSGID 101)", "* 9 FETCH (X-GM-THRID 7 UID 99 X-GM-MSGID 9 X-GM-THRID 300)",
              "* 10 FETCH (UID 500000 X-GM-MSGID 8 X-GM-THRID 400)", "$TAG OK done"});
        auto session = h.signed_in(s);
        auto r = h.loop.run(mail::fetch_gmail_ids(*session, h.clock, {12, 12, 5, 99}));
        ASSERT_TRUE(r.ok()) << r.error().text();
        // The order of the fields is message id, UID, thread id: UID 12 gives {100, 12, 200}.
        EXPECT_EQ(*r, (std::vector<mail::GmailIds>{{100, 12, 200}, {9, 99, 300}}));
        EXPECT_TRUE(session->usable());
    }
    {
        Server s(h.loop.executor(), Server::Mode::Tls);
        // The capability is offered, so the NO is a true refusal and an error, unlike the missing
        // extension below.
        s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1 X-GM-EXT-1", "$TAG OK"}).on("UID FETCH", {"$TAG NO nope"});
        auto session = h.signed_in(s);
        auto r = h.loop.run(mail::fetch_gmail_ids(*session, h.clock, {1}));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "IMAP: X-GM-THRID refusé : No");
    }
    {
        Server s(h.loop.executor(), Server::Mode::Tls);
        // Without X-GM-EXT-1 the answer is an empty list and a success, and no fetch is sent.
        // Callers cannot treat an empty list as a failure.
        s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1 MOVE", "$TAG OK"});
        auto session = h.signed_in(s);
        auto r = h.loop.run(mail::fetch_gmail_ids(*session, h.clock, {1}));
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r->empty());
        EXPECT_FALSE(has_line_starting(s, "UID FETCH"));
    }
}

TEST(ImapSession, FetchRefusalsAndOddAnswers) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.on("LOGIN", {"$TAG OK in"});
    // One LOGIN and one SELECT serve the first four fetches, so the folder session has to be
    // reused between them.
    s.on("SELECT \"INBOX\"", {"* 3 EXISTS", "* OK [UIDVALIDITY 7] x", "$TAG OK [READ-WRITE] selected"});
    s.on("FETCH 1:2 (UID FLAGS)", {"* 1 FETCH (UID 10 FLAGS (\\Seen))", "* 4 EXISTS", "* 1 RECENT",
                                   "* 2 FETCH (UID 11 FLAGS ())", "$TAG OK done"});
    s.on("FETCH 1:9", {"$TAG NO no such messages"});
    s.on("FETCH 1:3", {"* 1 FETCH (UID 10 FLAGS ())", "$TAG NO [EXPUNGEISSUED] some were expunged"});
    // Five thousand open brackets in a flag list, where no nesting belongs. The reader has to give
    // up with an error however deep they go.
    s.on("FETCH 1", {"* 1 FETCH (UID 10 FLAGS (" + std::string(5000, '(') + "))", "$TAG OK"});
    // These steps are there for a second sign-in after the unreadable answer, and that one is met
    // by a BYE and a close.
    s.on("LOGIN", {"$TAG OK in again"});
    s.on("SELECT", {"$TAG OK selected"});
    s.on("FETCH 1", {"* BYE shutting down"}, Server::After::Close);
    const Account account = h.account(s);
    const auto secret = LoginSecret::password("secret");
    const std::string folder = "INBOX";
    // Starts without a session; the first imap_open_session fills it in. The variables above are
    // named so that they live as long as fs.
    FolderSession fs{h.ctx, account, secret, folder, nullptr};
    auto items = *FetchItems::parse("(UID FLAGS)");

    // The answer mixes two FETCH rows with an EXISTS and a RECENT, which a server may send at any
    // time.
    auto page = h.loop.run(imap_open_session(fs, *SequenceSet::parse("1:2"), items));
    ASSERT_TRUE(page.ok()) << page.error().text();
    ASSERT_EQ(page->size(), 2u);  // EXISTS and RECENT stay out
    EXPECT_EQ((*page)[1].uid, 11u);

    // A NO is a complete answer and leaves the connection in step, so the session is kept for the
    // next fetch.
    auto refused = h.loop.run(imap_open_session(fs, *SequenceSet::parse("1:9"), items));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().reason(), SessionReason::CommandRefused);
    EXPECT_EQ(refused.error().text(), "IMAP: no response: no such messages");
    EXPECT_TRUE(fs.session);  // kept

    // A NO with EXPUNGEISSUED says that some messages are gone, not that the fetch failed. The
    // rows that did arrive are returned as a success.
    auto expunged = h.loop.run(imap_open_session(fs, *SequenceSet::parse("1:3"), items));
    ASSERT_TRUE(expunged.ok());
    EXPECT_EQ(expunged->size(), 1u);

    // After an answer that cannot be read, the place in the stream is lost, so the session is
    // dropped as well as the error reported.
    auto hostile = h.loop.run(imap_open_session(fs, *SequenceSet::parse("1"), items));
    ASSERT_FALSE(hostile.ok());
    EXPECT_EQ(hostile.error().text(), "unreadable IMAP server response");
    EXPECT_EQ(hostile.error().reason(), SessionReason::UnreadableReply);
    EXPECT_FALSE(fs.session);
}

TEST(ImapSession, MovesWithAndWithoutMoveAndUidplus) {
    // Three ways to move: MOVE alone; copy, mark and expunge by UID; or copy and mark only. The
    // last leaves the original behind, because a plain EXPUNGE would also remove other messages
    // marked \Deleted.
    struct Case {
        const char* caps;
        std::vector<std::string> commands;
    } cases[] = {
        {"* CAPABILITY IMAP4rev1 MOVE UIDPLUS", {"UID MOVE 7 \"Trash\""}},
        {"* CAPABILITY IMAP4rev1 UIDPLUS", {"UID COPY 7 \"Trash\"", "UID STORE 7 +FLAGS (\\Deleted)", "UID EXPUNGE 7"}},
        {"* CAPABILITY IMAP4rev1", {"UID COPY 7 \"Trash\"", "UID STORE 7 +FLAGS (\\Deleted)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caps);
        Harness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        s.on("LOGIN", {"$TAG OK in"}).on("CAPABILITY", {c.caps, "$TAG OK"});
        // Every command also gets an untagged FETCH before its OK, so the move must put up with
        // news it did not ask for.
        for (const auto& cmd : c.commands) s.on(cmd, {"* 1 FETCH (FLAGS (\\Deleted))", "$TAG OK done"});
        auto session = std::move(*h.connect(h.account(s), LoginSecret::password("secret")));
        // The script has no SELECT since only the commands of the move matter here. On a real
        // server the source mailbox must be selected first, because the UID belongs to it.
        auto r = h.loop.run(imap_move_with_capabilities(*session, 7, "Trash"));
        ASSERT_TRUE(r.ok()) << r.error().text();
        // No step left over means that every expected command came, and nothing unexpected means
        // that no other did. Both are needed to fix the sequence.
        EXPECT_EQ(s.steps_left(), 0u);
        EXPECT_TRUE(s.unexpected().empty());
        EXPECT_FALSE(has_line_starting(s, "EXPUNGE"));  // never the plain form
    }
}

TEST(ImapSession, StoreRefusalIsReported) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    // The SELECT succeeds and the STORE is refused, so the error comes from the change itself and
    // not from opening the folder.
    s.on("LOGIN", {"$TAG OK in"}).on("SELECT", {"$TAG OK sel"}).on("UID STORE 9 +FLAGS (\\Flagged)", {"$TAG NO [CANNOT] read-only"});
    auto r = h.loop.run(imap_store_flags(h.ctx, h.account(s), LoginSecret::password("secret"), "INBOX", 9, "\\Flagged", true));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().reason(), SessionReason::CommandRefused);
    EXPECT_EQ(r.error().text(), "IMAP: no response: [CANNOT] read-only");

    // The bracket would close the flag list early and leave the rest standing as text of its own
    // in the command. Such a flag string has to end in an error.
    auto bad_flag = h.loop.run(imap_store_flags(h.ctx, h.account(s), LoginSecret::password("secret"), "INBOX", 9,
                                                "\\Seen) UID EXPUNGE 1:* (", true));
    EXPECT_FALSE(bad_flag.ok());
}

TEST(ImapSession, ListingCountsByPipelinedStatus) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.on("LOGIN", {"$TAG OK in"});
    // LIST-STATUS is not offered, so the counts need a STATUS command for each folder that can be
    // opened.
    s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1", "$TAG OK"});
    // Five folders, out of display order, one of them not selectable. "[Gmail]" gets no STATUS and
    // the other four get one each, in the order of this answer.
    s.on("LIST \"\" *", {"* LIST (\\HasChildren \\Noselect) \"/\" \"[Gmail]\"", "* LIST () \"/\" \"[Gmail]/All Mail\"",
                         "* LIST (\\Archive) \"/\" Old", "* LIST () \"/\" Sent", "* LIST () \"/\" INBOX", "$TAG OK"});
    s.on("STATUS \"[Gmail]/All Mail\" (MESSAGES UNSEEN)", {"* STATUS \"[Gmail]/All Mail\" (MESSAGES 9 UNSEEN 1)", "$TAG OK"});
    // One refused STATUS must not fail the listing: "Old" stays in it with both counts at 0.
    s.on("STATUS \"Old\"", {"$TAG NO cannot"});
    s.on("STATUS \"Sent\"", {"* STATUS Sent (MESSAGES 4 UNSEEN 0)", "$TAG OK"});
    s.on("STATUS \"INBOX\"", {"* STATUS INBOX (MESSAGES 20 UNSEEN 3)", "$TAG OK"});
    s.on("LOGOUT", {"* BYE", "$TAG OK"});
    auto r = h.loop.run(imap_list_folders(h.ctx, h.account(s), LoginSecret::password("secret")));
    ASSERT_TRUE(r.ok()) << r.error().text() << "\n" << s.received_text();
    // The tuples compare names, counts, selectability and order in one go. INBOX, Sent and the
    // archive come before the others, although the server listed them later than "[Gmail]".
    std::vector<std::tuple<std::string, std::string, std::uint32_t, std::uint32_t, bool>> got;
    for (const auto& f : *r) got.emplace_back(f.name, f.display_name, f.unread, f.total, f.selectable);
    using T = std::tuple<std::string, std::string, std::uint32_t, std::uint32_t, bool>;
    EXPECT_EQ(got, (std::vector<T>{T{"INBOX", "Boîte de réception", 3, 20, true}, T{"Sent", "Envoyés", 0, 4, true},
                                   T{"Old", "Archives", 0, 0, true}, T{"[Gmail]", "[Gmail]", 0, 0, false},
                                   T{"[Gmail]/All Mail", "All Mail", 1, 9, true}}));
    EXPECT_TRUE(s.unexpected().empty());
    EXPECT_FALSE(has_line_starting(s, "STATUS \"[Gmail]\""));
    // The refused STATUS of "Old" must not lead the client to open the folder to count its
    // messages.
    EXPECT_FALSE(has_line_starting(s, "EXAMINE"));
}

TEST(ImapSession, ListingAsksForSpecialUseWhenOffered) {
    for (bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "SPECIAL-USE offered" : "not offered");
        Harness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        s.on("LOGIN", {"$TAG OK in"});
        // LIST-STATUS is there in both runs and only SPECIAL-USE changes, so the difference in the
        // LIST command comes from that one word.
        s.on("CAPABILITY", {std::string("* CAPABILITY IMAP4rev1 LIST-STATUS") + (offered ? " SPECIAL-USE" : ""), "$TAG OK"});
        s.on(offered ? "LIST \"\" * RETURN (SPECIAL-USE STATUS (MESSAGES UNSEEN))"
                     : "LIST \"\" * RETURN (STATUS (MESSAGES UNSEEN))",
             {"* LIST (\\Archive) \"/\" Old", "* STATUS Old (MESSAGES 2 UNSEEN 1)", "$TAG OK"});
        s.on("LOGOUT", {"$TAG OK"});
        auto r = h.loop.run(imap_list_folders(h.ctx, h.account(s), LoginSecret::password("secret")));
        ASSERT_TRUE(r.ok()) << r.error().text() << "\n" << s.received_text();
        ASSERT_EQ(r->size(), 1u);
        // The role comes from the \Archive mark in the answer, whether or not the marks were asked
        // for.
        EXPECT_EQ(r->front().role, FolderRole::Archive);
        EXPECT_EQ(r->front().total, 2u);
        EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
    }
}

TEST(ImapSession, AFolderListPastTheCapIsAnError) {
    struct Case {
        // The first row is exactly at the cap and must pass, so the cap itself is still allowed.
        // The second is far beyond it, and the error names the cap, not the number of folders
        // received.
        std::size_t folders;
        bool ok;
    } cases[] = {{kMaxListedFolders, true}, {200000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folders);
        Harness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        s.on("LOGIN", {"$TAG OK in"}).on("CAPABILITY", {"* CAPABILITY IMAP4rev1 LIST-STATUS", "$TAG OK"});
        std::string answer;
        // Gives the names f0, f1 and so on, all different, so the size of the result can be
        // compared with the count directly.
        for (std::size_t i = 0; i < c.folders; ++i) answer += "* LIST () \"/\" f" + std::to_string(i) + "\r\n";
        answer += "$TAG OK\r\n";
        s.on_raw("LIST", answer);
        s.on("LOGOUT", {"$TAG OK"});
        auto r = h.loop.run(imap_list_folders(h.ctx, h.account(s), LoginSecret::password("secret")));
        if (c.ok) {
            ASSERT_TRUE(r.ok()) << r.error().text();
            EXPECT_EQ(r->size(), c.folders);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), "IMAP: the server lists more than 10000 folders");
            // A list past the cap is refused before any counting begins.
            EXPECT_FALSE(has_line_starting(s, "STATUS"));
        }
    }
}

TEST(ImapSession, FetchAnswersAboutUidsNeverAskedAreLeftOut) {
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    // The UID part is passed as text with its trailing space, so an empty string gives a row
    // without a UID. The envelope has nothing but the subject "s".
    auto row = [](int seq, std::string uid) {
        return "* " + std::to_string(seq) + " FETCH (" + uid + "FLAGS () ENVELOPE (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL NIL))";
    };
    // Four rows for two UIDs asked. The row about 500000 and the one without a UID cannot be
    // matched to the request, so 5 and 6 remain.
    s.on("UID FETCH 5,6 ", {row(1, "UID 5 "), row(2, "UID 500000 "), row(3, ""), row(4, "UID 6 "), "$TAG OK"});
    auto session = h.signed_in(s);
    ASSERT_TRUE(session);
    auto r = h.loop.run(imap_fetch_headers(*session, "INBOX", {5, 6}));
    ASSERT_TRUE(r.ok()) << r.error().text() << "\n" << s.received_text();
    std::vector<std::uint32_t> uids;
    for (const auto& m : *r) uids.push_back(m.uid);
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{5, 6}));
}

// Whatever path reads the answer, a FETCH or STORE gets only the FETCH
// responses about the messages it named; the news of other commands pass.
TEST(ImapSession, FetchAnswersAreKeptToTheMessagesTheCommandNamed) {
    auto fetch_by_number = [] {
        Command c("FETCH");
        c.sequence(*SequenceSet::parse("1:3")).fetch_items(*FetchItems::parse("FLAGS"));
        return c;
    };
    auto store_by_uid = [] {
        Command c("UID STORE");
        c.sequence(SequenceSet::of(5)).keyword("+FLAGS").flags(*FlagList::parse("\\Seen"));
        return c;
    };
    // A server answers 7:* with its last message even when that UID is below 7, because * stands
    // for the last one. Here it sends UID 6, which the caller must not see.
    auto open_range = [] {
        Command c("UID FETCH");
        c.sequence(*SequenceSet::parse("7:*")).fetch_items(*FetchItems::parse("FLAGS"));
        return c;
    };
    // The command decides how a row is matched. Under FETCH 1:3 message 3 is kept whatever its
    // UID, and 500000 goes. Under UID STORE 5 the UID counts, and a row without one goes. NOOP
    // names no message, so its rows all pass.
    struct Case {
        const char* what;
        std::function<Command()> command;
        std::vector<std::string> answer;
        std::vector<std::uint32_t> kept;  // the message numbers that reached the caller
    } cases[] = {
        {"numbers", fetch_by_number,
         {"* 2 FETCH (FLAGS ())", "* 500000 FETCH (FLAGS ())", "* 3 FETCH (UID 500001 FLAGS ())"}, {2, 3}},
        {"uids", store_by_uid,
         {"* 1 FETCH (UID 5 FLAGS (\\Seen))", "* 2 FETCH (UID 500000 FLAGS ())", "* 3 FETCH (FLAGS ())"}, {1}},
        {"open range: the last message below it", open_range,
         {"* 4 FETCH (UID 6 FLAGS ())", "* 5 FETCH (UID 9 FLAGS ())"}, {5}},
        {"news of a command naming no message", [] { return Command("NOOP"); },
         {"* 4 FETCH (FLAGS ())", "* 500000 FETCH (UID 1 FLAGS ())"}, {4, 500000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        // Built once, so that its verb can serve as the expected step and the same command is then
        // sent.
        const Command cmd = c.command();
        auto answer = c.answer;
        answer.push_back("$TAG OK");
        s.on(cmd.verb(), answer);
        auto session = h.signed_in(s);
        ASSERT_TRUE(session);
        auto r = h.loop.run(imap_command_collect(*session, cmd, KindSet(Kind::Fetch)));
        ASSERT_TRUE(r.ok()) << r.error().text();
        std::vector<std::uint32_t> kept;
        for (const auto& item : *r) kept.push_back(item.fetch.seq);
        EXPECT_EQ(kept, c.kept);
        // Rows left out are dropped quietly: they do not make the answer unreadable or cost the
        // session.
        EXPECT_TRUE(session->usable());
    }
    // A FETCH that names its messages otherwise than as a set is never sent.
    Harness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    auto session = h.signed_in(s);
    ASSERT_TRUE(session);
    Command loose("UID FETCH");
    // The set goes in as a plain word, not through sequence(). The client then does not know which
    // messages were named and could not sort the answers, so it refuses the command before sending
    // it.
    loose.keyword("1:3").fetch_items(*FetchItems::parse("FLAGS"));
    auto r = h.loop.run(imap_command_collect(*session, loose, KindSet(Kind::Fetch)));
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(has_line_starting(s, "UID FETCH"));
}

TEST(ImapSentCopy, Outcomes) {
    const std::string raw = "Message-ID: <m1@x>\r\nSubject: hi\r\n\r\nbody\r\n";
    // A folder marked \Sent is not used if it cannot be opened. A usable mark wins over a likely
    // name, so "Odd" is chosen and not "Sent messages". Without a mark the name decides, here
    // "Sent Items" below INBOX with "." as separator.
    struct Case {
        const char* what;
        std::vector<std::string> list;
        // What follows the listing: pairs of an expected command and its reply. It is empty when
        // the work ends with the LIST.
        std::vector<std::pair<std::string, std::vector<std::string>>> more;
        SentCopyOutcome outcome;
    } cases[] = {
        {"no sent folder", {"* LIST () \"/\" INBOX", "* LIST (\\Noselect \\Sent) \"/\" Outgoing"}, {}, SentCopyOutcome::NoSentFolder},
        {"already there",
         {"* LIST () \"/\" \"Sent messages\"", "* LIST (\\Sent) \"/\" Odd"},
         {{"SELECT \"Odd\"", {"$TAG OK"}}, {"UID SEARCH HEADER Message-ID \"<m1@x>\"", {"* SEARCH 4", "$TAG OK"}}},
         SentCopyOutcome::AlreadyPresent},
        {"saved",
         {"* LIST () \".\" \"INBOX.Sent Items\""},
         {{"SELECT \"INBOX.Sent Items\"", {"$TAG OK"}},
          {"UID SEARCH", {"* SEARCH", "$TAG OK"}},
          {"APPEND \"INBOX.Sent Items\" (\\Seen) {" + std::to_string(raw.size()) + "}\r\n" + raw, {"$TAG OK [APPENDUID 1 5] done"}}},
         SentCopyOutcome::Saved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        auto list = c.list;
        list.push_back("$TAG OK");
        s.on("LOGIN", {"$TAG OK in"}).on("LIST \"\" *", list);
        for (const auto& [cmd, reply] : c.more) s.on(cmd, reply);
        s.on("LOGOUT", {"$TAG OK"});
        // The id is passed with spaces around it, while the expected search has none, so the
        // client has to trim it. In the last case the literal announces raw's 41 bytes, and the
        // message must follow unchanged.
        auto r = h.loop.run(imap_copy_to_sent(h.ctx, h.account(s), LoginSecret::password("secret"), " <m1@x> ", raw));
        EXPECT_EQ(r, c.outcome);
        // Leftover or unexpected steps would show a search or an APPEND that the outcome alone
        // does not reveal, such as a second copy being saved.
        EXPECT_EQ(s.steps_left(), 0u);
        EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
    }
}

TEST(ImapSentCopy, TheTwentySecondLimitGivesFailed) {
    Harness h;
    auto& logs = test::LogCapture::get();
    // Log lines written before this point belong to other tests and are not searched.
    const auto mark = logs.mark();
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.on("LOGIN", {"$TAG OK in"}).on("LIST", {"* LIST (\\Sent) \"/\" Sent", "$TAG OK"});
    // Everything up to the APPEND is answered, so the time runs out while the copy itself is being
    // stored.
    s.on("SELECT", {"$TAG OK"}).on("UID SEARCH", {"* SEARCH", "$TAG OK"}).on("APPEND", {}, Server::After::Silence);
    auto r = h.run_with_time(imap_copy_to_sent(h.ctx, h.account(s), LoginSecret::password("secret"), "<a@b>", "x\r\n"),
                             20s, [&] { return has_line_starting(s, "APPEND"); });
    // The time limit gives an outcome and not an error, so the log line is where the cause can be
    // seen.
    EXPECT_EQ(r, SentCopyOutcome::Failed);
    EXPECT_NE(logs.since(mark).find("copie dans Envoyés — délai dépassé (me@test.local)"), std::string::npos)
        << logs.since(mark);
    // The limit's own wait has to be gone from the clock as well once the copy has been given up.
    EXPECT_EQ(h.clock.pending_waits(), 0u);

    // For this provider the client leaves the copy to the server. The script has no steps left by
    // now, and the outcome must come without any.
    Account google = h.account(s);
    google.provider = "google";
    EXPECT_EQ(h.loop.run(imap_copy_to_sent(h.ctx, google, LoginSecret::password("x"), "<a@b>", "x")),
              SentCopyOutcome::ProviderSaves);
}

TEST(ImapSession, HostileAnswersEndInErrors) {
    // The count does not fit into 32 bits, and no such data follows. The reader must reject the
    // number itself instead of waiting for the bytes or reserving room for them.
    const std::string huge = "* LIST () \"/\" {99999999999}\r\n";
    // 2 << 20 is 2097152, so the folder name alone is two mebibytes long. The line does end, but
    // it is too long for the reader to accept.
    const std::string long_line = "* LIST () \"/\" " + std::string(2 << 20, 'x') + "\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        Server::After after;
        std::string text;
    } cases[] = {
        {"huge literal count", huge, Server::After::Nothing, "unreadable IMAP server response"},
        {"endless line", long_line, Server::After::Nothing, "unreadable IMAP server response"},
        {"garbage", "\x01\x02 nonsense\r\n", Server::After::Nothing, "unreadable IMAP server response"},
        {"bye inside a command", "* BYE bye\r\n", Server::After::Close, "unreadable IMAP server response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        s.on_raw("LIST", c.bytes, c.after);
        auto session = h.signed_in(s);
        ASSERT_TRUE(session);
        // The command is built by hand and collected directly, so the checks meet the reader's own
        // error without the folder listing in between.
        Command list("LIST");
        list.quoted("").keyword("*");
        auto r = h.loop.run(imap_command_collect(*session, list, {Kind::List}));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.text);
        // After each of these answers the client no longer knows where the next reply would begin,
        // so the session cannot be used again.
        EXPECT_FALSE(session->usable());
    }
}

}  // namespace
}  // namespace velta::imap
