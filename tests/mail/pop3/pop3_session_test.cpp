// The POP3 client against the scripted line server: sign-in over TLS and
// STLS, the line reader's limits, multi-line answers, refusals and their
// classes, XOAUTH2 challenges, hostile credentials. Time moves only through
// the manual clock.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "core/base64.h"
#include "core/ui_language.h"
#include "mail/imap/xoauth2.h"
#include "mail/pop3/pop3_session.h"
#include "support/fake_imap_server.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"
#include "support/name_lookups.h"

namespace velta::pop3 {
namespace {

using namespace std::chrono_literals;
using Server = test::FakeImapServer;

// Everything a test needs to run a client against a scripted server on one loop. `ctx` is given
// the address of `clock`, so a Harness must stay in place while sessions exist. A test that wants
// other limits changes `limits` before it connects, because they are handed over at that point.
struct Harness {
    test::IoLoop loop;
    test::ManualClock clock;
    tls::ConnectionContext ctx;
    Pop3Limits limits;
    test::TestLookups lookups;

    Harness() {
        set_ui_language(UiLanguage::English);
        ctx.clock = &clock;
        ctx.anchors = *tls::TrustAnchors::from_pem(test::test_certs().ca.cert_pem);
        ctx.pins = std::make_shared<tls::MemoryPinStore>();
    }
    // The interface language is shared by the whole process. A test that switches it would
    // otherwise leave later tests comparing their texts in the wrong language.
    ~Harness() { set_ui_language(UiLanguage::English); }

    static std::unique_ptr<Server> server(Executor ex, Server::Mode mode = Server::Mode::Tls) {
        auto s = std::make_unique<Server>(ex, mode);
        // This greeting is only a default: a test that needs another one calls greeting() again
        // before it connects, and the later call wins.
        s->untagged().greeting("+OK POP3 ready");
        return s;
    }
    Pop3Server where(const Server& s, Security sec = Security::Ssl, std::string user = "me@test.local") const {
        Pop3Server p;
        // The name, not an address, goes into the pin key as well, so the pinning test has to look
        // up its pins under "localhost".
        p.target.host = "localhost";
        p.target.port = s.port();
        p.security = sec;
        p.user = std::move(user);
        return p;
    }
    Result<Pop3Session> connect(const Server& s, const LoginSecret& secret, Security sec = Security::Ssl) {
        return loop.run(Pop3Session::connect(ctx, where(s, sec), secret, limits));
    }
    // A signed-in session on `s`, whose script continues after PASS.
    Pop3Session signed_in(Server& s) {
        // The test has already scripted what follows the sign-in, so these steps go in front of
        // it. Each first() call puts its step at the head, hence the reverse order: PASS is added
        // first and then USER, which leaves USER, PASS, then the test's own steps.
        s.first("PASS secret", {"+OK in"});
        s.first("USER me@test.local", {"+OK"});
        auto r = connect(s, LoginSecret::password("secret"));
        // The ASSERT macros return without a value and so can't be used in a function that returns
        // a session; an exception fails the test instead.
        if (!r.ok()) throw std::runtime_error(r.error().text());
        return std::move(*r);
    }
    // Runs `task`; once `ready()` holds, moves time by `step` until it ends.
    template <class T, class Ready>
    T run_with_time(Task<T> task, Duration step, Ready ready, int max_steps = 4) {
        std::optional<T> slot;
        loop.start(std::move(task), slot);
        // The clock stands still until `ready()` holds. Moving it sooner could end an earlier wait
        // than the one under test, such as the one for the connection.
        loop.turn_until([&] { return slot.has_value() || ready(); });
        for (int i = 0; i < max_steps && !slot; ++i) {
            // A short turn without moving time lets a task that is already finishing do so. Only
            // if it is still waiting does the clock jump, followed by a longer turn for the
            // expired timers and the code behind them. With a step of 60s and four steps, the
            // clock moves four minutes at most.
            loop.turn_until([&] { return slot.has_value(); }, 20);
            if (slot) break;
            clock.advance(step);
            loop.turn_until([&] { return slot.has_value(); }, 200);
        }
        if (!slot) throw std::runtime_error("task did not end");
        return std::move(*slot);
    }
    // Runs `task` with the clock standing still; when it has not ended after
    // a few seconds of real time, moves the clock past every limit so that it
    // ends. `waited` tells whether it had to.
    template <class T>
    T run_without_time(Task<T> task, bool& waited) {
        std::optional<T> slot;
        loop.start(std::move(task), slot);
        // turn_until() tells whether its condition came true, so `waited` is true exactly when the
        // task had not ended by itself within the real-time allowance.
        waited = !loop.turn_until([&] { return slot.has_value(); }, 3000);
        for (int i = 0; i < 4 && !slot; ++i) {
            // The time moves only so that the task ends and can hand over its result; the caller
            // has already been told through `waited` that it hung.
            clock.advance(limits.line);
            loop.turn_until([&] { return slot.has_value(); }, 200);
        }
        if (!slot) throw std::runtime_error("task did not end");
        return std::move(*slot);
    }
};

TEST(Pop3Connect, SignsInOverTlsAndStls) {
    Harness h;
    {
        auto s = Harness::server(h.loop.executor());
        s->on("USER me@test.local", {"+OK"}).on("PASS secret", {"+OK logged in"});
        auto r = h.connect(*s, LoginSecret::password("secret"));
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(s->received(), (std::vector<std::string>{"USER me@test.local", "PASS secret"}));
    }
    {
        auto s = Harness::server(h.loop.executor(), Server::Mode::Plain);
        // The answer to STLS still goes out in plain text, and the server starts the handshake
        // only after it. USER and PASS are then expected inside TLS.
        s->on("STLS", {"+OK begin TLS"}, Server::After::StartTls)
            .on("USER me@test.local", {"+OK"})
            .on("PASS secret", {"+OK logged in"});
        auto r = h.connect(*s, LoginSecret::password("secret"), Security::Starttls);
        ASSERT_TRUE(r.ok()) << r.error().text();
        // No greeting is read after the handshake: USER follows at once.
        EXPECT_EQ(s->received(), (std::vector<std::string>{"STLS", "USER me@test.local", "PASS secret"}));
    }
}

TEST(Pop3Connect, RefusalsAndTheirClasses) {
    Harness h;
    // One row is one sign-in that fails at a given step. The same answer code weighs differently
    // by step: [AUTH] after USER is a plain CommandRefused without a mark, while after PASS it
    // means CredentialsRejected.
    struct Case {
        const char* what;
        Security security;
        std::string greeting;
        std::vector<std::pair<std::string, std::string>> script;  // expected line, raw answer
        std::string text;
        SessionReason reason;
        // With STLS refused this is 1, the STLS line itself, so neither USER nor PASS went out in
        // plain text. The row with extra bytes after the STLS answer also expects 1: the client
        // gives up before the handshake.
        std::size_t lines_sent;  // nothing of the credentials after a refusal before them
        // An absent mark and an empty code are different things. A bare -ERR to PASS still leaves
        // a mark, with the code "", whereas a refusal before PASS leaves none. [IN-USE] leaves a
        // mark too, yet it does not count as rejected credentials.
        std::optional<std::string> mark = std::nullopt;  // the sign-in mark's code
    } cases[] = {
        {"greeting -ERR over TLS", Security::Ssl, "-ERR go away", {}, "POP3: greeting refused: go away",
         SessionReason::CommandRefused, 0},
        {"greeting -ERR before STLS", Security::Starttls, "-ERR go away", {}, "POP3: greeting refused: go away",
         SessionReason::CommandRefused, 0},
        {"STLS refused", Security::Starttls, "+OK", {{"STLS", "-ERR not here\r\n"}}, "POP3: STLS refused: not here",
         SessionReason::CommandRefused, 1},
        {"STLS answered with extra bytes", Security::Starttls, "+OK",
         {{"STLS", "+OK go ahead\r\n+OK forged\r\n"}}, "POP3: unexpected data before TLS", SessionReason::Transport, 1},
        {"USER refused", Security::Ssl, "+OK", {{"USER", "-ERR [AUTH] unknown\r\n"}},
         "POP3: USER refused: [AUTH] unknown", SessionReason::CommandRefused, 1},
        {"PASS refused", Security::Ssl, "+OK", {{"USER", "+OK\r\n"}, {"PASS", "-ERR [AUTH] wrong\r\n"}},
         "POP3: authentication refused: [AUTH] wrong", SessionReason::CredentialsRejected, 2, "AUTH"},
        {"PASS refused, mailbox in use", Security::Ssl, "+OK",
         {{"USER", "+OK\r\n"}, {"PASS", "-ERR [IN-USE] locked\r\n"}}, "POP3: authentication refused: [IN-USE] locked",
         SessionReason::CommandRefused, 2, "IN-USE"},
        {"status line of exactly -ERR", Security::Ssl, "+OK", {{"USER", "+OK\r\n"}, {"PASS", "-ERR\r\n"}},
         "POP3: authentication refused: ", SessionReason::CredentialsRejected, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = Harness::server(h.loop.executor(),
                                 c.security == Security::Ssl ? Server::Mode::Tls : Server::Mode::Plain);
        s->greeting(c.greeting);
        // on_raw() sends the bytes as given, so the rows write their own line ends. This is what
        // allows two lines in a single answer, as in the row with the forged +OK.
        for (const auto& [expect, answer] : c.script) s->on_raw(expect, answer);
        auto r = h.connect(*s, LoginSecret::password("secret"), c.security);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.text);
        EXPECT_EQ(r.error().reason(), c.reason);
        const SignInRefusal* mark = r.error().sign_in_refusal();
        EXPECT_EQ(mark != nullptr, c.mark.has_value());
        if (mark && c.mark) {
            EXPECT_EQ(mark->code, *c.mark);
        }
        // Only a refusal that judged the credentials stops a watcher.
        EXPECT_EQ(r.error().is_refused_sign_in(), c.reason == SessionReason::CredentialsRejected);
        EXPECT_EQ(s->received().size(), c.lines_sent);
        EXPECT_EQ(r.error().text().find("secret"), std::string::npos);
    }
}

TEST(Pop3Connect, ServerClosingAfterPassIsARefusedLogin) {
    Harness h;
    auto s = Harness::server(h.loop.executor());
    // The empty answer list means that PASS gets no line at all, just the close.
    s->on("USER", {"+OK"}).on("PASS", {}, Server::After::Close);
    auto r = h.connect(*s, LoginSecret::password("secret"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "POP3: connection closed by the server");
    // The text is the ordinary one for a closed connection; only the reason shows that the close
    // came in place of an answer to PASS. A caller must therefore judge by the reason and not by
    // the text.
    EXPECT_EQ(r.error().reason(), SessionReason::CredentialsRejected);
    EXPECT_TRUE(r.error().is_refused_sign_in());
}

TEST(Pop3Connect, Xoauth2Exchange) {
    Harness h;
    const std::string initial = imap::xoauth2_initial_response("me@test.local", "tok");
    // A server can explain a refused token with a JSON text sent as a base64 challenge. The client
    // is expected to show it decoded, and to show the challenge as it stands when it isn't base64.
    const std::string json = R"({"status":"401","schemes":"bearer"})";
    const std::string b64 = base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    struct Case {
        const char* what;
        std::string answer;  // to AUTH XOAUTH2
        bool ok;
        std::string text;
        // Empty in the challenge rows although the server's closing line there is "-ERR [AUTH]
        // failed": the refusal is made from the challenge, and the later line changes neither the
        // text nor the code.
        std::string mark;  // the sign-in mark's code
    } cases[] = {
        {"accepted", "+OK welcome", true, "", ""},
        {"plus alone", "+", false, "POP3: XOAUTH2 refused: ", ""},
        {"base64 challenge", "+ " + b64, false, "POP3: XOAUTH2 refused: " + json, ""},
        {"challenge not base64", "+ not/base64!", false, "POP3: XOAUTH2 refused: not/base64!", ""},
        {"-ERR", "-ERR [AUTH] invalid token", false, "POP3: XOAUTH2 refused: [AUTH] invalid token", "AUTH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = Harness::server(h.loop.executor());
        // "+OK" also begins with a plus sign, so it has to be excluded, or the accepted row would
        // be taken for a challenge.
        const bool challenge = c.answer.starts_with("+") && !c.answer.starts_with("+OK");
        s->on("AUTH XOAUTH2 " + initial, {c.answer});
        // After a challenge the client must send an empty line before the server gives its final
        // -ERR. The script therefore has a second step, which expects that empty line.
        if (challenge) s->on("", {"-ERR [AUTH] failed"});
        auto r = h.connect(*s, LoginSecret::access_token("tok"));
        ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().text());
        if (!c.ok) {
            EXPECT_EQ(r.error().text(), c.text);
            EXPECT_EQ(r.error().reason(), SessionReason::CredentialsRejected);
            ASSERT_NE(r.error().sign_in_refusal(), nullptr);
            EXPECT_EQ(r.error().sign_in_refusal()->code, c.mark);
            EXPECT_TRUE(r.error().is_refused_sign_in());
            // The initial response holds the token in an encoded form, so quoting it in an error
            // would give the token away just as well.
            EXPECT_EQ(r.error().text().find(initial), std::string::npos);
        }
        if (challenge) {
            EXPECT_EQ(s->received().at(1), "");  // CR LF alone ends the exchange
        }
        // No step may be left over, which shows that the client did answer the challenge instead
        // of just dropping the connection.
        EXPECT_EQ(s->steps_left(), 0u);
    }
}

TEST(Pop3Connect, Xoauth2RefusalSurvivesASilentServer) {
    Harness h;
    auto s = Harness::server(h.loop.executor());
    // The server sends a challenge, takes the empty line and then says nothing more. The refusal
    // is known from the challenge by then, so running out of time must not turn it into "timed
    // out".
    s->on("AUTH XOAUTH2", {"+"}).on("", {}, Server::After::Silence);
    // Two received lines, AUTH and the empty one, mean that the client is now waiting for the
    // final answer; only from there may the clock move.
    auto r = h.run_with_time(Pop3Session::connect(h.ctx, h.where(*s), LoginSecret::access_token("tok"), h.limits),
                             60s, [&] { return s->received().size() >= 2; });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "POP3: XOAUTH2 refused: ");
    EXPECT_EQ(r.error().reason(), SessionReason::CredentialsRejected);
}

TEST(Pop3Connect, TimeLimits) {
    Harness h;
    {
        auto s = Harness::server(h.loop.executor(), Server::Mode::Plain);
        // Not even the greeting is sent, so the client has no reason to send anything. That is why
        // the wait below watches for the connection and not for a received line.
        s->silent();
        auto r = h.run_with_time(
            Pop3Session::connect(h.ctx, h.where(*s, Security::Starttls), LoginSecret::password("pw"), h.limits), 60s,
                                 [&] { return s->connected(); });
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "POP3: timed out");
        EXPECT_EQ(r.error().reason(), SessionReason::Transport);
    }
    {
        auto s = Harness::server(h.loop.executor(), Server::Mode::Plain);
        // Here the greeting arrives and the STLS line is what stays unanswered, so the clock moves
        // once that line has been received.
        s->on("STLS", {}, Server::After::Silence);
        auto r = h.run_with_time(
            Pop3Session::connect(h.ctx, h.where(*s, Security::Starttls), LoginSecret::password("pw"), h.limits), 60s,
            [&] { return !s->received().empty(); });
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "POP3: timed out");
    }
}

// A name server that never answers: the connect still ends at its limit.
TEST(Pop3Connect, ALookupThatNeverAnswersEndsAtTheConnectLimit) {
    Harness h;
    h.ctx.lookup = h.lookups.never_answering();
    Pop3Server where;
    where.target.host = "stuck.test";
    where.target.port = 995;
    where.security = Security::Ssl;
    where.user = "me@test.local";
    // The result is empty if the connect did not end at `limits.connect`, hence the check of `r`
    // before its content. The text expected below names host and port, unlike the plain "timed
    // out" of a silent server.
    auto r = test::end_at_limit(h.loop, h.clock, h.lookups,
                                Pop3Session::connect(h.ctx, where, LoginSecret::password("pw"), h.limits),
                                h.limits.connect);
    ASSERT_TRUE(r) << "the connect waited for the lookup past its limit";
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error().text(), "POP3: connection to stuck.test:995 timed out");
    EXPECT_EQ(r->error().reason(), SessionReason::Transport);
}

TEST(Pop3Connect, HostileCredentialsAreRefusedBeforeAnythingIsSent) {
    Harness h;
    struct Case {
        const char* what;
        std::string user;
        bool token;
        // A std::string, since one row holds a NUL: it passes the length 4, without which the
        // string would end after "pw". The token literal is split after \x01 because the "a" of
        // "auth" is a hex digit and would be read as part of the escape.
        std::string secret;
        std::string text;
    } cases[] = {
        {"line break in the user", "me@test.local\r\nDELE 1", false, "pw", "invalid: the user name holds a forbidden character"},
        {"LF in the password", "me@test.local", false, "pw\nDELE 1", "invalid: the password or token holds a forbidden character"},
        {"NUL in the password", "me@test.local", false, std::string("pw\0x", 4), "invalid: the password or token holds a forbidden character"},
        {"0x01 in the token", "me@test.local", true, "tok\x01" "auth=x", "invalid: the password or token holds a forbidden character"},
        {"0x01 in the XOAUTH2 user", "me\x01@test.local", true, "tok", "invalid: the user name holds a forbidden character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = Harness::server(h.loop.executor());
        auto secret = c.token ? LoginSecret::access_token(c.secret) : LoginSecret::password(c.secret);
        auto r = h.loop.run(Pop3Session::connect(h.ctx, h.where(*s, Security::Ssl, c.user), secret, h.limits));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.text);
        // The check must come before the first command: a line break inside a name or password
        // would otherwise reach the server as a command of its own, here "DELE 1".
        EXPECT_TRUE(s->received().empty());
    }
    // A password may hold 0x01: only XOAUTH2 gives it a meaning.
    auto s = Harness::server(h.loop.executor());
    // The same byte that is refused in a token has to arrive unchanged in the PASS line.
    s->on("USER", {"+OK"}).on("PASS pw\x01", {"+OK"});
    EXPECT_TRUE(h.connect(*s, LoginSecret::password("pw\x01")).ok());
}

TEST(Pop3Connect, UnencryptedIsRefusedAfterTheConnection) {
    Harness h;
    auto s = Harness::server(h.loop.executor(), Server::Mode::Plain);
    // The server is up and reachable, so what fails is the rule against plain text, and it fails
    // before any line is sent.
    auto r = h.connect(*s, LoginSecret::password("pw"), Security::None);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "invalid: unencrypted POP3 is disabled for security reasons");
    EXPECT_TRUE(s->received().empty());

    // A server that cannot be reached says so, even with security none.
    std::uint16_t closed_port;
    {
        // Port 0 makes the system pick a free port. The acceptor is closed at the end of the
        // block, so nothing listens there when the client tries it.
        asio::ip::tcp::acceptor a(h.loop.io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        closed_port = a.local_endpoint().port();
    }
    Pop3Server p;
    p.target.host = "127.0.0.1";
    p.target.port = closed_port;
    p.security = Security::None;
    p.user = "me@test.local";
    auto unreachable = h.loop.run(Pop3Session::connect(h.ctx, p, LoginSecret::password("pw"), h.limits));
    ASSERT_FALSE(unreachable.ok());
    // The kind is Pop3 and not the "invalid" error from above: the connection is attempted first,
    // and its failure is reported ahead of the security setting.
    EXPECT_EQ(unreachable.error().kind(), AppError::Kind::Pop3);
    // Only the beginning is compared, because the rest is the system's own wording.
    EXPECT_TRUE(unreachable.error().text().starts_with("POP3: connection to 127.0.0.1:" + std::to_string(closed_port) + " — "))
        << unreachable.error().text();
}

TEST(Pop3Connect, RelaxedCertificatesArePinnedAndTokensNeedAVerifiedLink) {
    Harness h;
    // These settings accept an invalid certificate but tie it to an account: the account name, the
    // host and the port together form the key under which the certificate is pinned.
    auto relaxed = [&](const Server& s) {
        Pop3Server p = h.where(s);
        p.target.allow_invalid_certs = true;
        p.target.pin_account = "acc";
        return p;
    };
    auto self_signed = [&](const test::KeyPair& leaf) {
        // Built by hand and not through Harness::server(), because the certificate has to be
        // chosen. The script would accept a password as well as a token, so a refusal in this test
        // comes from the client.
        auto s = std::make_unique<Server>(h.loop.executor(), Server::Mode::Tls, leaf);
        s->untagged().greeting("+OK").on("USER", {"+OK"}).on("PASS", {"+OK"}).on("AUTH XOAUTH2", {"+OK"});
        return s;
    };
    auto first = self_signed(test::test_certs().self_signed);
    auto r = h.loop.run(Pop3Session::connect(h.ctx, relaxed(*first), LoginSecret::password("pw"), h.limits));
    ASSERT_TRUE(r.ok()) << r.error().text();
    // The first contact saves a pin. The cast is valid because the Harness constructor put a
    // MemoryPinStore there.
    EXPECT_EQ(static_cast<tls::MemoryPinStore&>(*h.ctx.pins).entries().size(), 1u);

    // Another certificate on the same account, host and port is refused.
    auto other = self_signed(test::test_certs().self_signed2);
    // (its port differs, so the pin of the first is copied over to it)
    auto pinned_key = tls::pin_key("acc", "localhost", first->port());
    auto entries = static_cast<tls::MemoryPinStore&>(*h.ctx.pins).entries();
    ASSERT_TRUE(entries.contains(pinned_key));
    auto other_key = tls::pin_key("acc", "localhost", other->port());
    // Both servers run at the same time and so have different ports, which means different keys.
    // Without this copy the second server would count as a first contact and would simply be
    // pinned.
    ASSERT_TRUE(h.loop.run(h.ctx.pins->save(other_key, entries.at(pinned_key))).ok());
    auto refused = h.loop.run(Pop3Session::connect(h.ctx, relaxed(*other), LoginSecret::password("pw"), h.limits));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().text().find("certificate"), std::string::npos) << refused.error().text();
    // The mismatch has to show before USER, so that a server with a changed certificate learns
    // neither the name nor the password.
    EXPECT_TRUE(other->received().empty());

    // A token never goes over a link that is not verified.
    auto token_server = self_signed(test::test_certs().self_signed);
    auto token = h.loop.run(Pop3Session::connect(h.ctx, relaxed(*token_server), LoginSecret::access_token("tok"), h.limits));
    ASSERT_FALSE(token.ok());
    EXPECT_TRUE(token_server->received().empty());
}

TEST(Pop3Connect, TextsInEveryLanguage) {
    Harness h;
    struct Case {
        UiLanguage lang;
        std::string greeting_refused, closed;
    } cases[] = {
        {UiLanguage::French, "POP3: accueil refusé : non", "POP3: connexion fermée par le serveur"},
        {UiLanguage::English, "POP3: greeting refused: non", "POP3: connection closed by the server"},
        {UiLanguage::German, "POP3: Begrüßung abgelehnt: non", "POP3: Verbindung vom Server geschlossen"},
    };
    for (const auto& c : cases) {
        // This overrides the English set by the Harness constructor and holds for the three
        // connections of the row; the destructor sets English again.
        set_ui_language(c.lang);
        auto s = Harness::server(h.loop.executor());
        s->greeting("-ERR non");
        auto r = h.connect(*s, LoginSecret::password("pw"));
        EXPECT_EQ(r.error().text(), c.greeting_refused);
        auto closing = Harness::server(h.loop.executor());
        closing->on("USER", {"+OK"}).on("PASS", {}, Server::After::Close);
        auto r2 = h.connect(*closing, LoginSecret::password("pw"));
        EXPECT_EQ(r2.error().text(), c.closed);
        auto extra = Harness::server(h.loop.executor(), Server::Mode::Plain);
        // A single byte after the status line is enough to stop the client before the handshake.
        extra->greeting("+OK").on_raw("STLS", "+OK\r\nX");
        auto r3 = h.connect(*extra, LoginSecret::password("pw"), Security::Starttls);
        // localized() takes French, English and German in this order and picks by the current
        // language, so the expected text changes with the row.
        EXPECT_EQ(r3.error().text(), "POP3: " + std::string(localized("données inattendues avant TLS",
                                                                      "unexpected data before TLS",
                                                                      "unerwartete Daten vor TLS")));
    }
}

TEST(Pop3Lines, StatusLineBytes) {
    Harness h;
    // "+OK " has 4 bytes and the filler 65,530, which makes 65,534; CR LF brings it to 65,536. The
    // limit thus includes the line end, and one more "x" gives the line that is refused.
    const std::string pad65536 = "+OK " + std::string(65536 - 6, 'x');  // with CR LF: 65,536 bytes
    struct Case {
        const char* what;
        std::string greeting;  // sent with CR LF
        bool ok;
        std::string error;
    } cases[] = {
        {"exactly 65,536 bytes", pad65536, true, ""},
        {"65,537 bytes", pad65536 + "x", false, "POP3: response line too long"},
        {"CR CR LF", "+OK hello\r", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = Harness::server(h.loop.executor());
        s->greeting(c.greeting).on("USER", {"+OK"}).on("PASS", {"+OK"});
        auto r = h.connect(*s, LoginSecret::password("pw"));
        ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().text());
        if (!c.ok) {
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
    // The line itself: every trailing CR and LF goes, nothing else.
    auto s = Harness::server(h.loop.executor());
    // Three lines arrive at once: "+OK a" with two CRs before its LF, "+OK b" ended by a bare LF,
    // and a line of CR LF alone, which must come out as an empty string and not be skipped.
    s->on_raw("NOOP", "+OK a\r\r\n+OK b\n\r\n");
    auto session = h.signed_in(*s);
    // The session is passed as an argument and not captured: a coroutine does not keep its
    // lambda's captures alive. It is taken by reference, which holds because run() returns only
    // when the coroutine has ended.
    auto lines = h.loop.run([](Pop3Session& p) -> Task<std::vector<std::string>> {
        std::vector<std::string> out;
        (void)co_await p.send_line("NOOP");
        for (int i = 0; i < 3; ++i) {
            auto line = co_await p.read_line();
            out.push_back(line.ok() ? *line : line.error().text());
        }
        co_return out;
    }(session));
    EXPECT_EQ(lines, (std::vector<std::string>{"+OK a", "+OK b", ""}));
}

// Many short lines, some stuffed, over several reads of the 8 KiB buffer:
// lines cut by a read and lines taken whole from it alike.
std::pair<std::string, std::string> long_answer() {
    // `wire` is what the server sends and `want` what the client must return. Each line ends in
    // its number, so none is empty or a lone dot that would end the message early. The filler
    // alone makes 58,500 bytes, more than seven buffers.
    std::string wire, want;
    for (int i = 0; i < 3000; ++i) {
        const std::string line = (i % 7 == 0 ? "." : "") + std::string(static_cast<std::size_t>(i % 40), 'x') +
                                 std::to_string(i);
        // For i = 7 the line is a dot, seven x and "7". It goes out with a second dot in front and
        // a bare LF, since 7 is odd, and is expected back with one dot and CR LF.
        wire += (line.starts_with('.') ? "." : "") + line + (i % 2 ? "\n" : "\r\n");
        want += line + "\r\n";
    }
    return {wire + ".\r\n", want};
}

TEST(Pop3Lines, MultilineAnswers) {
    Harness h;
    const auto [long_wire, long_want] = long_answer();
    struct Case {
        const char* what;
        std::string answer;  // after "+OK\r\n"
        // Any line end comes back as CR LF, and a line that starts with two dots loses one: "..y"
        // becomes ".y", but ".x" stays as it is. Unlike a status line, a message line loses just
        // one CR before its LF, so "a" CR CR LF keeps the other.
        std::string want;
    } cases[] = {
        {"dot stuffing", "...\r\n.x\r\n..y\r\nplain\r\n.\r\n", "..\r\n.x\r\n.y\r\nplain\r\n"},
        {"LF line ends", "a\nb\n.\n", "a\r\nb\r\n"},
        {"empty answer", ".\r\n", ""},
        {"a lone CR stays", "a\rb\r\n.\r\n", "a\rb\r\n"},
        {"CR CR LF loses one line end", "a\r\r\n.\r\n", "a\r\r\n"},
        {"lines across many reads", long_wire, long_want},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = Harness::server(h.loop.executor());
        s->on_raw("RETR 1", "+OK\r\n" + c.answer);
        auto session = h.signed_in(*s);
        auto r = h.loop.run(session.retr(1));
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(*r, c.want);
    }
}

TEST(Pop3Lines, MultilineLimitsAndCutOffs) {
    Harness h;
    // It must be set before signed_in(), since the session gets its limits when it connects.
    h.limits.retr = 64;
    const std::string line62(62, 'a');  // with CR LF: 64 bytes, the limit
    struct Case {
        const char* what;
        // The limit counts the unstuffed message with its line ends and without the closing dot.
        // Two dots and 61 letters are 65 bytes on the wire with CR LF, but 64 once unstuffed,
        // which still fits. The 5,000 letters have no line end, so the size has to be checked
        // before a line is complete.
        std::string answer;
        bool ok;
        std::string error;
    } cases[] = {
        {"exactly the limit", line62 + "\r\n.\r\n", true, ""},
        {"exactly the limit once unstuffed", ".." + std::string(61, 'a') + "\r\n.\r\n", true, ""},
        {"one byte over", line62 + "a\r\n.\r\n", false, "POP3: message too large"},
        {"one long line over", std::string(5000, 'b'), false, "POP3: message too large"},
        {"cut off", "a\r\nb\r\n", false, "POP3: connection closed in the middle of a response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = Harness::server(h.loop.executor());
        // The failing rows close the connection after the answer. For the cut-off row this is the
        // point; in the oversized rows the size error must still win over the close.
        s->on_raw("RETR 1", "+OK\r\n" + c.answer, c.ok ? Server::After::Nothing : Server::After::Close);
        auto session = h.signed_in(*s);
        auto r = h.loop.run(session.retr(1));
        ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? "" : r.error().text());
        if (c.ok) {
            EXPECT_EQ(r->size(), 64u);
        } else {
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
}

// A server that drops the connection inside an answer, without TLS's close
// alert: the read ends as soon as the close arrives, long before the limit.
TEST(Pop3Lines, ACloseInsideAnAnswerEndsTheReadAtOnce) {
    Harness h;
    std::string lines;
    while (lines.size() < 1500) lines += "Received: from somewhere by somewhere else\r\n";
    // `lines` is 35 lines of 44 bytes, 1,540 in all. Its first 1,500 bytes stop four bytes into
    // the last line, so that row ends in the middle of a line while the first one ends cleanly
    // between two.
    struct Case {
        const char* what;
        std::string answer;  // after "+OK\r\n", then the close
        std::string cut = {};  // then this, cut off inside its TLS record
    } cases[] = {
        {"after whole lines", lines},
        {"1,500 bytes in, inside a line", lines.substr(0, 1500)},
        {"right after the status line", ""},
        {"inside a TLS record", lines, lines + lines},
        // The first byte of a stuffed "..text" line, or the terminator's dot
        // without its line end: neither ends the message.
        {"after the first dot of a stuffed line", lines + "."},
        {"after the closing dot, before its line end", lines + "\r\n."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = Harness::server(h.loop.executor());
        // Rows without a `cut` end on whole TLS records; the others go through on_cut(), where the
        // last record itself is incomplete.
        if (c.cut.empty())
            s->on_raw("RETR 1", "+OK\r\n" + c.answer, Server::After::Close);
        else
            s->on_cut("RETR 1", "+OK\r\n" + c.answer, c.cut);
        auto session = h.signed_in(*s);
        bool waited = false;
        // The clock stands still here, so a read that overlooks the close can't end through its
        // time limit unnoticed: `waited` would then be true.
        auto r = h.run_without_time(session.retr(1), waited);
        EXPECT_FALSE(waited) << "the read waited for the time limit";
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "POP3: connection closed in the middle of a response");
        EXPECT_EQ(r.error().kind(), AppError::Kind::Pop3);
    }
}

TEST(Pop3Lines, SilenceInsideAnAnswerTimesOut) {
    Harness h;
    auto s = Harness::server(h.loop.executor());
    // "part" has no line end, so the client holds an unfinished line when the server falls silent.
    s->on_raw("RETR 1", "+OK\r\npart", Server::After::Silence);
    auto session = h.signed_in(*s);
    // Three received lines are USER, PASS and RETR, so the clock starts to move only when the
    // answer under test is due.
    auto r = h.run_with_time(session.retr(1), 60s, [&] { return s->received().size() >= 3; });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "POP3: timed out");
}

TEST(Pop3Transaction, UidlRetrDeleQuit) {
    Harness h;
    auto s = Harness::server(h.loop.executor());
    // The third listing line does not start with a number; it is left out of the result and does
    // not make the whole listing fail.
    s->on_raw("UIDL", "+OK\r\n1 aaa\r\n2 bbb\r\nbad line\r\n.\r\n")
        .on_raw("RETR 2", "+OK 3 octets\r\nSubject: x\r\n\r\nbody\r\n.\r\n")
        .on("DELE 2", {"+OK marked"})
        .on("QUIT", {"+OK bye"});
    auto session = h.signed_in(*s);
    auto list = h.loop.run(session.uidl());
    ASSERT_TRUE(list.ok()) << list.error().text();
    // The numbers are the server's own, taken from the lines and not counted up, and they are what
    // retr() and dele() expect.
    EXPECT_EQ(*list, (std::vector<UidlEntry>{{1, "aaa"}, {2, "bbb"}}));
    auto raw = h.loop.run(session.retr(2));
    ASSERT_TRUE(raw.ok());
    // The status line announced 3 octets while the message has 20. It is returned whole: the
    // closing dot ends the message, not the announced size.
    EXPECT_EQ(*raw, "Subject: x\r\n\r\nbody\r\n");
    EXPECT_TRUE(h.loop.run(session.dele(2)).ok());
    EXPECT_TRUE(h.loop.run(session.quit()).ok());
    EXPECT_EQ(s->steps_left(), 0u);
    EXPECT_TRUE(s->unexpected().empty());
}

TEST(Pop3Transaction, RefusedCommands) {
    Harness h;
    struct Case {
        const char* what;
        std::string expect, answer, text;
    } cases[] = {
        {"RETR", "RETR 9", "-ERR no such message", "POP3: RETR refused: no such message"},
        {"DELE", "DELE 9", "-ERR [SYS/TEMP] later", "POP3: DELE refused: [SYS/TEMP] later"},
        {"UIDL", "UIDL", "-ERR", "POP3: UIDL refused: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = Harness::server(h.loop.executor());
        s->on(c.expect, {c.answer});
        auto session = h.signed_in(*s);
        // The error is copied out, because the Result it comes from is a temporary that is gone at
        // the end of its statement.
        std::optional<AppError> e;
        if (c.expect.starts_with("RETR")) e = h.loop.run(session.retr(9)).error();
        if (c.expect.starts_with("DELE")) e = h.loop.run(session.dele(9)).error();
        if (c.expect.starts_with("UIDL")) e = h.loop.run(session.uidl()).error();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->text(), c.text);
        // A refusal after the sign-in is CommandRefused and says nothing about the credentials;
        // the code in brackets stays in the text as the server sent it.
        EXPECT_EQ(e->reason(), SessionReason::CommandRefused);
    }
}

TEST(Pop3Transaction, RefusedQuitStillCloses) {
    Harness h;
    auto s = Harness::server(h.loop.executor());
    // NOOP is scripted only as a probe: if the connection were still open, the command below would
    // use up this step and succeed.
    s->on("QUIT", {"-ERR cannot update"}).on("NOOP", {"+OK"});
    auto session = h.signed_in(*s);
    auto r = h.loop.run(session.quit());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "POP3: QUIT refused: cannot update");
    // The connection is gone: nothing more reaches the server.
    auto after = h.loop.run(session.command("NOOP", "NOOP"));
    EXPECT_FALSE(after.ok());
    // The one step left is the NOOP, which shows that it never arrived, and not merely that its
    // answer was lost.
    EXPECT_EQ(s->steps_left(), 1u);
}

}  // namespace
}  // namespace velta::pop3
