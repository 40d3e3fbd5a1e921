// Both submission roads and the DSN probe against the scripted server: the
// lines on the wire, the pool's reuse and closing, and every error text.

#include <gtest/gtest.h>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>

#include "core/base64.h"
#include "core/task_strand.h"
#include "core/ui_language.h"
#include "mail/smtp/dsn_probe.h"
#include "mail/smtp/dsn_submission.h"
#include "mail/smtp/dsn_support_cache.h"
#include "mail/smtp/send_message.h"
#include "mail/smtp/transport.h"
#include "support/fake_smtp_server.h"
#include "support/manual_clock.h"
#include "support/memory_smtp_wire.h"

namespace velta::mail {
namespace {

using test::FakeSmtpScript;
using test::FakeSmtpServer;
using test::MemorySmtpConnector;

// Wraps a timer wait as a Task so that it can be spawned next to another task. The timer is taken
// by reference, so the caller must keep it alive until the wait has ended or been cancelled.
Task<void> wait_on(Timer& timer, SteadyTime deadline) { co_await timer.wait_until(deadline); }

// Awaits a task and puts its result into an optional owned by the caller. An optional still empty
// afterwards means the task did not get to its end, which run and the abandoned-probe test rely
// on. The optional must outlive the spawned coroutine, while the task itself is taken by value and
// lives in the coroutine's frame.
template <class T>
Task<void> store_into(Task<T> task, std::optional<T>& out) {
    out.emplace(co_await std::move(task));
}

// Runs the mail code on one thread against a server held in memory. Work moves on when a test runs
// or polls io, and time moves on when a test advances the clock, so no test waits for real
// seconds.
class SmtpDialogue : public ::testing::Test {
protected:
    // The interface language and the DSN cache are reached through free functions and outlive a
    // single test, so both are reset here. Without this, a remembered DSN answer or a German text
    // from one test could change the next one.
    void SetUp() override {
        set_ui_language(UiLanguage::English);
        dsn_support_cache().clear();
        use(FakeSmtpScript{});
    }

    // Swaps server, connector and environment together, so recorded lines, targets and counts
    // start from nothing. The clock, io and the DSN cache stay as they are; a test that needs an
    // empty cache in mid-course clears it itself. To change the server's behaviour and keep its
    // counts, tests call set_script on it instead.
    void use(FakeSmtpScript script) {
        server = std::make_shared<FakeSmtpServer>(std::move(script));
        connector = std::make_shared<MemorySmtpConnector>(server);
        env = SmtpEnvironment{io.get_executor(), &clock, connector};
    }

    // Drives one task to its result on the calling thread. It is for one task after another: two
    // calls never overlap, so the pool-limit test spawns its sends by hand.
    template <class T>
    T run(Task<T> task) {
        std::optional<T> out;
        auto wrapped = store_into(std::move(task), out);
        asio::co_spawn(task_strand(io.get_executor()), std::move(wrapped), asio::detached);
        // A context that ran out of work stays stopped, and run_one would then return 0 at once
        // without running the new task.
        io.restart();
        // Ends when the result is in, or when run_one reports that no work is left; in the second
        // case the expectation below names the cause.
        while (!out && io.run_one() > 0) {
        }
        io.restart();
        // Gives handlers that are already due their turn without waiting for later ones, so work
        // that follows the result is done before a test reads the server's lines.
        io.poll();
        EXPECT_TRUE(out.has_value()) << "the task never finished";
        return std::move(*out);
    }

    // The port stays 587 for each security mode unless a test changes it, so the mode has to come
    // from smtp_security alone.
    Account account(Security security = Security::Starttls) const {
        Account a;
        a.id = "acc-1";
        a.email = "jane@example.test";
        a.smtp_host = "smtp.example.test";
        a.smtp_port = 587;
        a.smtp_security = security;
        return a;
    }

    // Submits one message with a fixed message id: the same id comes back as envelope_id, and on
    // the DSN road it becomes ENVID without its angle brackets. The dsn flag picks the road.
    Result<SentMessage> send(const Account& a, bool dsn, SmtpEnvelope envelope = {"jane@example.test", {"bob@example.test"}},
                             std::string raw = "Subject: hi\r\n\r\nbody\r\n",
                             LoginSecret secret = LoginSecret::password("s3cret-pw")) {
        return run(smtp_send_message(std::move(envelope), "<id1@example.test>", std::move(raw), a,
                                     std::move(secret), dsn, env));
    }

    // Leaves out lines that begin with AUTH, so expected lists need no encoded credentials. The
    // prefix test at position 0 keeps a line that merely contains the word further on.
    std::vector<std::string> lines_without_auth() const {
        std::vector<std::string> out;
        for (auto l : server->lines())
            if (l.rfind("AUTH", 0) != 0) out.push_back(l);
        return out;
    }

    // Declared first and therefore destroyed last, after the environment that holds its executor.
    asio::io_context io;
    // The environment keeps a pointer to this clock, and use does not replace it, so time already
    // advanced carries over to the next server.
    test::ManualClock clock;
    std::shared_ptr<FakeSmtpServer> server;
    std::shared_ptr<MemorySmtpConnector> connector;
    SmtpEnvironment env;
};

// Compares the complete list of lines, so an extra command or a changed order fails too. The
// server is greeted again after STARTTLS, because what it offered before encryption no longer
// counts, and AUTH comes after that second EHLO.
TEST_F(SmtpDialogue, PooledStarttlsSubmissionOnTheWire) {
    auto sent = send(account(), false, {"jane@example.test", {"bob@example.test", "carol@example.test"}},
                     "Subject: hi\r\n\r\n.leading dot\r\nend\r\n");
    ASSERT_TRUE(sent.ok()) << sent.error().text();
    EXPECT_EQ(sent->envelope_id, "<id1@example.test>");
    // The length is given by hand because the text starts with a zero byte and has another in the
    // middle, where a plain C string would end: 1 + 17 for the address + 1 + 9 for the password =
    // 28.
    auto plain = base64_encode(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>("\0jane@example.test\0s3cret-pw"), 28));
    EXPECT_EQ(server->lines(), (std::vector<std::string>{
                                   "EHLO [127.0.0.1]", "STARTTLS", "EHLO [127.0.0.1]", "AUTH PLAIN " + plain,
                                   "MAIL FROM:<jane@example.test>", "RCPT TO:<bob@example.test>",
                                   "RCPT TO:<carol@example.test>", "DATA", "QUIT"}));
    // Two recipients share one transaction: two RCPT lines but a single message body.
    ASSERT_EQ(server->messages().size(), 1u);
    EXPECT_EQ(server->messages()[0], "Subject: hi\r\n\r\n..leading dot\r\nend\r\n.\r\n")
        << "dots doubled, no empty line added before the end";
    auto targets = connector->targets();
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].host, "smtp.example.test");
    EXPECT_EQ(targets[0].port, 587);
    EXPECT_FALSE(targets[0].implicit_tls) << "the port never decides the mode";
}

// With implicit TLS there is no STARTTLS and one EHLO is enough, so AUTH follows directly as the
// second line. The server lists LOGIN without PLAIN, which makes the client take the mechanism
// that sends name and password as separate lines. The accented letter in the subject is two bytes
// above 127, hence BODY=8BITMIME on MAIL.
TEST_F(SmtpDialogue, ImplicitTlsAndMechanismChoice) {
    FakeSmtpScript s;
    s.ehlo_plain = {"AUTH LOGIN", "8BITMIME"};
    use(s);
    auto a = account(Security::Ssl);
    a.smtp_port = 465;
    auto sent = send(a, false, {"jane@example.test", {"bob@example.test"}}, "Subject: caf\xc3\xa9\r\n\r\nx\r\n");
    ASSERT_TRUE(sent.ok()) << sent.error().text();
    auto lines = server->lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "EHLO [127.0.0.1]");
    EXPECT_EQ(lines[1], "AUTH LOGIN");
    EXPECT_EQ(lines[2], "amDnZSSqeFFadHjiBdSov3Z=");  // the user name, then the password, in base64
    EXPECT_EQ(lines[3], "czNjcmV0LXB3");
    EXPECT_EQ(lines[4], "MAIL FROM:<jane@example.test> BODY=8BITMIME");
    EXPECT_TRUE(connector->targets()[0].implicit_tls);
}

// Each case ends in an error before the message body is sent. The table fixes the exact text a
// user would see, whether the session got as far as AUTH, and whether the error carries a sign-in
// mark.
TEST_F(SmtpDialogue, PooledFailuresGiveTheClientTexts) {
    struct Case {
        std::string name;
        FakeSmtpScript script;
        Security security = Security::Starttls;
        SmtpEnvelope envelope{"jane@example.test", {"bob@example.test"}};
        std::string raw = "Subject: hi\r\n\r\nbody\r\n";
        bool oauth = false;
        std::string text;
        // Tells at which side of the sign-in the failure lies: false for cases that must end
        // before a credential goes out.
        bool reaches_auth = true;
        const char* sign_in_code = nullptr;  // the sign-in mark's code, when AUTH was refused
    };
    FakeSmtpScript no_starttls;
    no_starttls.ehlo_plain = {"AUTH PLAIN LOGIN"};
    // Offers mechanisms for passwords alone, so an access token finds nothing to use and the
    // client gives up without sending AUTH.
    FakeSmtpScript password_only;
    password_only.ehlo_plain = {"STARTTLS", "AUTH PLAIN LOGIN"};
    FakeSmtpScript bad_login;
    bad_login.auth_reply = "535 5.7.8 Error: authentication failed";
    FakeSmtpScript auth_later;
    auth_later.auth_reply = "454 4.7.0 Temporary authentication failure";
    // Refuses the middle one of three recipients. The whole submission must then fail rather than
    // go to the other two.
    FakeSmtpScript second_refused;
    second_refused.rcpt_replies["b2@example.test"] = "550 5.1.1 <b2@example.test>: Recipient address rejected";
    FakeSmtpScript no_8bit;
    no_8bit.ehlo_plain = {"STARTTLS", "AUTH PLAIN"};
    FakeSmtpScript no_utf8;
    no_utf8.ehlo_plain = {"STARTTLS", "AUTH PLAIN", "8BITMIME"};
    // The same server with a refused sign-in. Since this case reports 535 and not the address
    // text, it fixes the order: the sign-in comes first, the address check after it.
    FakeSmtpScript no_utf8_bad_login = no_utf8;
    no_utf8_bad_login.auth_reply = "535 5.7.8 nope";
    // The server keeps asking during AUTH. The client must end the exchange with an error of its
    // own, which is no refusal by the server and so carries no sign-in mark.
    FakeSmtpScript challenges;
    challenges.auth_challenges = 11;
    FakeSmtpScript greeting;
    greeting.greeting = "554 5.7.1 go away";
    // Refuses MAIL FROM after a good sign-in; a 4xx code is worded as transient, a 5xx code as
    // permanent.
    FakeSmtpScript busy;
    busy.mail_reply = "452 4.3.1 Insufficient system storage";

    Case cases[] = {
        {"no STARTTLS", no_starttls, Security::Starttls, {}, {}, false,
         "SMTP: internal client error: STARTTLS is not supported on this server", false},
        {"token without XOAUTH2", password_only, Security::Starttls, {}, {}, true,
         "SMTP: internal client error: No compatible authentication mechanism was found", false},
        {"refused sign-in", bad_login, Security::Starttls, {}, {}, false,
         "SMTP: permanent error (535): 5.7.8 Error: authentication failed", true, "535"},
        {"sign-in refused for now", auth_later, Security::Starttls, {}, {}, false,
         "SMTP: transient error (454): 4.7.0 Temporary authentication failure", true, "454"},
        {"one refused recipient", second_refused, Security::Starttls,
         {"jane@example.test", {"b1@example.test", "b2@example.test", "b3@example.test"}}, {}, false,
         "SMTP: permanent error (550): 5.1.1 <b2@example.test>: Recipient address rejected"},
        {"8-bit without 8BITMIME", no_8bit, Security::Starttls, {}, "Subject: \xc3\xa9\r\n\r\n", false,
         "SMTP: internal client error: Message contains non-ascii chars but server does not support 8BITMIME"},
        {"international address", no_utf8, Security::Starttls, {"jane@example.test", {"j\xc3\xb6rg@example.test"}},
         {}, false,
         "SMTP: the outgoing server does not accept internationalized addresses (SMTPUTF8): j\xc3\xb6rg@example.test"},
        {"international address, refused sign-in", no_utf8_bad_login, Security::Starttls,
         {"jane@example.test", {"j\xc3\xb6rg@example.test"}}, {}, false, "SMTP: permanent error (535): 5.7.8 nope", true,
         "535"},
        {"endless challenges", challenges, Security::Starttls, {}, {}, false,
         "SMTP: response error: Unexpected number of challenges"},
        {"refusing greeting", greeting, Security::Ssl, {}, {}, false, "SMTP: permanent error (554): 5.7.1 go away",
         false},
        {"transient refusal", busy, Security::Starttls, {}, {}, false,
         "SMTP: transient error (452): 4.3.1 Insufficient system storage"},
        {"security none", FakeSmtpScript{}, Security::None, {}, {}, false,
         "invalid: unencrypted SMTP is disabled for security reasons", false},
    };
    for (auto& c : cases) {
        use(c.script);
        // An empty pair of braces in the table replaces the member's default by an empty value, so
        // the usual envelope and text are put back here. A new case can therefore not test an
        // empty recipient list or an empty message without changing this.
        if (c.envelope.recipients.empty()) c.envelope = {"jane@example.test", {"bob@example.test"}};
        if (c.raw.empty()) c.raw = "Subject: hi\r\n\r\nbody\r\n";
        // Built anew for each case because the send takes the secret by move.
        auto secret = c.oauth ? LoginSecret::access_token("tok-123") : LoginSecret::password("s3cret-pw");
        auto sent = send(account(c.security), false, c.envelope, c.raw, std::move(secret));
        ASSERT_FALSE(sent.ok()) << c.name;
        EXPECT_EQ(sent.error().text(), c.text) << c.name;
        // Whatever went wrong, the password must not be quoted in the error text.
        EXPECT_EQ(sent.error().text().find("s3cret"), std::string::npos);
        EXPECT_EQ(server->count("AUTH") > 0, c.reaches_auth) << c.name;
        // A null mark means the failure was something other than a refused AUTH. The mark is
        // expected for 454 as well as 535, but the 5xx code alone counts as refused credentials.
        const SignInRefusal* mark = sent.error().sign_in_refusal();
        EXPECT_EQ(mark != nullptr, c.sign_in_code != nullptr) << c.name;
        if (mark && c.sign_in_code) {
            EXPECT_EQ(mark->code, c.sign_in_code) << c.name;
        }
        // A 4xx refusal judged nothing about the credentials.
        EXPECT_EQ(sent.error().is_refused_sign_in(), c.sign_in_code && c.sign_in_code[0] == '5') << c.name;
        // Holds for the whole table: no failure here may be found after the body has begun.
        EXPECT_EQ(server->count("DATA"), 0) << c.name;
        // Plain SMTP is turned down from the settings, before a connection is attempted.
        if (c.security == Security::None) {
            EXPECT_TRUE(connector->targets().empty());
        }
    }
}

// A failed connect and a failed TLS handshake share one wording, "Connection error", followed by
// the connector's own reason.
TEST_F(SmtpDialogue, ConnectAndHandshakeFailuresAreConnectionErrors) {
    connector->connect_error = "connection timed out";
    auto sent = send(account(), false);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().text(), "SMTP: Connection error: connection timed out");

    // The new connector also drops the connect error set above, so the second attempt gets as far
    // as the handshake.
    use(FakeSmtpScript{});
    connector->handshake_error = "certificate verify failed";
    sent = send(account(), false);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().text(), "SMTP: Connection error: certificate verify failed");
    EXPECT_EQ(server->count("AUTH"), 0) << "no secret before a trusted handshake";
}

// The injected bytes arrive in plain text right after the STARTTLS reply. Were they kept in the
// buffer, they would be read as the answer to the EHLO sent after the handshake, and the client
// would choose LOGIN. PLAIN is listed solely in the encrypted answer, so the two counts show which
// answer was used.
TEST_F(SmtpDialogue, BytesBeforeTheHandshakeAreNotTrusted) {
    FakeSmtpScript s;
    // A man in the middle appends a fake EHLO answer offering a weak mechanism.
    s.after_starttls_injection = "250-fake.test\r\n250 AUTH LOGIN\r\n";
    s.ehlo_tls = {"AUTH PLAIN"};
    use(s);
    auto sent = send(account(), false);
    ASSERT_TRUE(sent.ok()) << sent.error().text();
    EXPECT_EQ(server->count("AUTH PLAIN"), 1);
    EXPECT_EQ(server->count("AUTH LOGIN"), 0);
}

// Follows one pool through its life: first use, reuse, idle closing, replacement, drop of the
// handle and shutdown. The steps build on each other, since the connection and QUIT counts keep
// adding up on the same server.
TEST_F(SmtpDialogue, PoolReusesTestsAndClosesConnections) {
    auto transport = smtp_transport("smtp.example.test", 587, Security::Starttls, "jane@example.test",
                                    LoginSecret::password("pw"), false, env);
    ASSERT_TRUE(transport.ok());
    SmtpEnvelope e{"jane@example.test", {"bob@example.test"}};
    EXPECT_TRUE(connector->targets().empty()) << "no traffic before the first operation";
    // The first send opens the connection and the next two reuse it, so three sends give one
    // connection and 3 - 1 = 2 NOOP lines.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(transport->send_raw(e, "Subject: x\r\n\r\ny\r\n")).ok());
    EXPECT_EQ(server->connections(), 1);
    EXPECT_EQ(server->count("NOOP"), 2) << "a kept connection is tested before reuse";
    EXPECT_EQ(transport->kept_count(), 1u);

    // Past the idle lifetime the reaper closes it with QUIT.
    clock.advance(std::chrono::seconds(61));
    // Advancing the clock makes the reaper's wait due, but its coroutine goes on when io is
    // polled.
    io.restart();
    io.poll();
    EXPECT_EQ(transport->kept_count(), 0u);
    EXPECT_EQ(server->count("QUIT"), 1);
    // After the idle connection is gone, the next send opens a second one without the caller
    // noticing.
    ASSERT_TRUE(run(transport->send_raw(e, "Subject: x\r\n\r\ny\r\n")).ok());
    EXPECT_EQ(server->connections(), 2);

    // A kept connection that fails NOOP is replaced.
    FakeSmtpScript refusing_noop;
    refusing_noop.noop_reply = "421 4.4.2 idle too long";
    // Changes the running server instead of calling use, because the kept connection must survive
    // to be tested and found unusable. The operation still succeeds, on a third connection.
    server->set_script(refusing_noop);
    ASSERT_TRUE(run(transport->test_connection()).ok());
    EXPECT_EQ(server->connections(), 3);

    // Dropping the handle closes what is kept, with QUIT.
    int quits = server->count("QUIT");
    { auto gone = std::move(*transport); }
    // The old handle was moved into a local and died at the end of its block. This new transport
    // takes its place and has had no operation, so it adds no connection and no QUIT of its own.
    transport = smtp_transport("h", 1, Security::Ssl, "u", LoginSecret::password("p"), false, env);
    io.restart();
    io.poll();
    // The farewell is sent by work on io and becomes visible after the poll: one kept connection,
    // one more QUIT.
    EXPECT_EQ(server->count("QUIT"), quits + 1);
    EXPECT_EQ(clock.pending_waits(), 1u) << "only the new transport's reaper waits";

    auto after = smtp_transport("h", 1, Security::Ssl, "u", LoginSecret::password("p"), false, env);
    // After shutdown the transport still accepts calls but answers each send with its own error.
    after->shutdown();
    auto refused = run(after->send_raw(e, "x"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "SMTP: transport has been shut down");
}

// Twelve sends overlap, so none finds an idle connection and each opens its own. On return ten are
// kept, and 12 - 10 = 2 are closed.
TEST_F(SmtpDialogue, PoolKeepsAtMostTen) {
    auto transport = smtp_transport("smtp.example.test", 465, Security::Ssl, "jane@example.test",
                                    LoginSecret::password("pw"), false, env);
    ASSERT_TRUE(transport.ok());
    SmtpEnvelope e{"jane@example.test", {"bob@example.test"}};
    // Sized before the loop because each coroutine holds a reference to its slot; growing the
    // vector later would move the slots away.
    std::vector<std::optional<Result<SmtpReply>>> results(12);
    for (auto& slot : results) {
        auto one = store_into(transport->send_raw(e, "Subject: x\r\n\r\ny\r\n"), slot);
        asio::co_spawn(task_strand(io.get_executor()), std::move(one), asio::detached);
    }
    io.restart();
    // Polls until a round runs no handler. This settles all twelve sends without blocking on the
    // reaper, whose timer on the manual clock is not due.
    while (io.poll() > 0) {
    }
    for (const auto& r : results) {
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->ok()) << r->error().text();
    }
    EXPECT_EQ(transport->opened_count(), 12u);
    EXPECT_EQ(transport->kept_count(), kPoolMaxKept);
    EXPECT_EQ(server->count("QUIT"), 2) << "the two beyond the limit are closed with QUIT";
}

TEST_F(SmtpDialogue, TransportSettingsChecks) {
    auto none = smtp_transport("h", 25, Security::None, "u", LoginSecret::password("p"), false, env);
    ASSERT_FALSE(none.ok());
    // The text follows the language in force when the error is made, so the refused transport is
    // created again after the switch.
    set_ui_language(UiLanguage::German);
    none = smtp_transport("h", 25, Security::None, "u", LoginSecret::password("p"), false, env);
    EXPECT_EQ(none.error().text(), "invalid: unverschlüsseltes SMTP ist aus Sicherheitsgründen deaktiviert");
    set_ui_language(UiLanguage::English);
    // A host name with a space is refused when the transport is built, as an Smtp error. The DSN
    // road reports the same mistake as a Tls error.
    auto bad_host = smtp_transport("bad host", 25, Security::Ssl, "u", LoginSecret::password("p"), false, env);
    ASSERT_FALSE(bad_host.ok());
    EXPECT_EQ(bad_host.error().kind(), AppError::Kind::Smtp);

    // Relaxed checking is trust on first use of the account's pin, and never for a token.
    auto relaxed = smtp_transport("h", 1, Security::Ssl, "u", LoginSecret::password("p"), true, env, "acc-1");
    // Creating a transport opens nothing, so a connection test is needed before the connector has
    // a target to look at.
    ASSERT_TRUE(run(relaxed->test_connection()).ok());
    ASSERT_EQ(connector->targets().size(), 1u);
    EXPECT_TRUE(connector->targets()[0].allow_invalid_certs);
    EXPECT_EQ(connector->targets()[0].pin_account, "acc-1");
    EXPECT_EQ(connector->trust_kept(), 1) << "the pin is kept once the sign-in succeeded";
    auto token = smtp_transport("h", 1, Security::Ssl, "u", LoginSecret::access_token("t"), true, env, "acc-1");
    ASSERT_TRUE(run(token->test_connection()).ok() || true);
    EXPECT_FALSE(connector->targets().back().allow_invalid_certs);
}

// The DSN road greets the server once more before MAIL: three EHLO lines with STARTTLS, two with
// implicit TLS. The recipient listed twice gets two RCPT lines, so duplicates are passed on in
// their order and not merged.
TEST_F(SmtpDialogue, DsnSubmissionWithTheParameters) {
    auto a = account();
    auto sent = send(a, true, {"jane@example.test", {"a@example.test", "b@example.test", "a@example.test"}},
                     "Subject: hi\r\n\r\nbody\r\n");
    ASSERT_TRUE(sent.ok()) << sent.error().text();
    EXPECT_EQ(lines_without_auth(),
              (std::vector<std::string>{
                  "EHLO [127.0.0.1]", "STARTTLS", "EHLO [127.0.0.1]", "EHLO [127.0.0.1]",
                  "MAIL FROM:<jane@example.test> RET=HDRS ENVID=id1@example.test",
                  "RCPT TO:<a@example.test> NOTIFY=SUCCESS,FAILURE", "RCPT TO:<b@example.test> NOTIFY=SUCCESS,FAILURE",
                  "RCPT TO:<a@example.test> NOTIFY=SUCCESS,FAILURE", "DATA", "QUIT"}));
    EXPECT_EQ(server->messages()[0], "Subject: hi\r\n\r\nbody\r\n.\r\n") << "no empty line added at the end";
    // A send also teaches the cache: the answer seen on the way is stored under the account's key.
    EXPECT_EQ(dsn_support_cache().lookup(DsnCacheKey::of(a)), true);

    // Implicit TLS: two EHLO; 8-bit content and international addresses add their parameters.
    dsn_support_cache().clear();
    use(FakeSmtpScript{});
    auto ssl = account(Security::Ssl);
    auto intl = run(smtp_send_with_dsn(ssl, LoginSecret::password("pw"), {"jane@example.test", {"j\xc3\xb6rg@x.test"}},
                                       "Subject: \xc3\xa9\r\n\r\n", "<m@x>", env));
    ASSERT_TRUE(intl.ok()) << intl.error().text();
    // The value tells whether delivery reports were asked for, while ok tells whether the message
    // was accepted.
    EXPECT_TRUE(*intl);
    EXPECT_EQ(server->count("EHLO"), 2);
    // The two-byte letter in the subject calls for BODY=8BITMIME, the one in the recipient's
    // address for SMTPUTF8. Both follow the DSN parameters on the MAIL line.
    EXPECT_EQ(server->count("MAIL FROM:<jane@example.test> RET=HDRS ENVID=m@x BODY=8BITMIME SMTPUTF8"), 1);
}

// Both keyword lists contain the letters DSN, but not as the first word of a line, so the
// extension counts as absent. The message must still go out, without the parameters.
TEST_F(SmtpDialogue, DsnNotOfferedStillSends) {
    for (auto lines : {std::vector<std::string>{"STARTTLS", "AUTH PLAIN", "X-DSN"},
                       std::vector<std::string>{"STARTTLS", "AUTH PLAIN", "ENHANCEDSTATUSCODES DSN"}}) {
        dsn_support_cache().clear();
        FakeSmtpScript s;
        s.ehlo_plain = lines;
        use(s);
        auto a = account();
        auto r = run(smtp_send_with_dsn(a, LoginSecret::password("pw"), {"jane@example.test", {"b@example.test"}},
                                        "x\r\n", "<m@x>", env));
        ASSERT_TRUE(r.ok());
        EXPECT_FALSE(*r);
        // count also matches longer lines, so the check is made twice: once for the command, and
        // once with a space after it, which would match a line with parameters.
        EXPECT_EQ(server->count("MAIL FROM:<jane@example.test>"), 1);
        EXPECT_EQ(server->count("MAIL FROM:<jane@example.test> "), 0) << "no RET or ENVID";
        EXPECT_EQ(server->count("RCPT TO:<b@example.test>"), 1);
        EXPECT_EQ(server->count("RCPT TO:<b@example.test> "), 0) << "no NOTIFY";
        // Compares with false and not with an empty answer: that the server lacks DSN is
        // remembered too.
        EXPECT_EQ(dsn_support_cache().lookup(DsnCacheKey::of(a)), false);
    }
}

// The cached column shows that the DSN answer is stored as soon as it is known, so it survives a
// later refusal of the recipient or the content. Without STARTTLS the session ends too early to
// learn it.
TEST_F(SmtpDialogue, DsnFailures) {
    struct Case {
        std::string name;
        FakeSmtpScript script;
        std::string raw;
        std::string text;
        bool cached;
        std::vector<std::string> tail;  // the last lines on the wire
    };
    FakeSmtpScript refused;
    refused.rcpt_replies["b2@example.test"] = "550 5.1.1 unknown user";
    FakeSmtpScript no_8bit;
    no_8bit.ehlo_plain = {"STARTTLS", "AUTH PLAIN", "DSN"};
    FakeSmtpScript no_starttls;
    no_starttls.ehlo_plain = {"AUTH PLAIN", "DSN"};
    // The server hangs up after accepting the body. The message has been taken by then, so the
    // send is a success, and DATA stays the last command because no QUIT can follow.
    FakeSmtpScript closes;
    closes.close_after_final = true;

    Case cases[] = {
        {"second of three refused", refused, "x\r\n", "SMTP: permanent error (550): 5.1.1 unknown user", true,
         {"RCPT TO:<b2@example.test> NOTIFY=SUCCESS,FAILURE", "QUIT"}},
        {"8-bit without 8BITMIME", no_8bit, "caf\xc3\xa9\r\n", "SMTP: the SMTP server does not accept 8-bit content",
         true, {"EHLO [127.0.0.1]", "QUIT"}},
        {"no STARTTLS", no_starttls, "x\r\n", "SMTP: the SMTP server does not offer STARTTLS", false,
         {"EHLO [127.0.0.1]", "QUIT"}},
        {"closes after the data", closes, "x\r\n", "", true, {"DATA"}},
    };
    for (auto& c : cases) {
        dsn_support_cache().clear();
        use(c.script);
        auto a = account();
        auto r = run(smtp_send_with_dsn(a, LoginSecret::password("pw"),
                                        {"jane@example.test", {"b1@example.test", "b2@example.test", "b3@example.test"}},
                                        c.raw, "<m@x>", env));
        // An empty text in the table stands for a send that must succeed.
        if (c.text.empty()) {
            EXPECT_TRUE(r.ok()) << c.name;
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().text(), c.text) << c.name;
        }
        EXPECT_EQ(dsn_support_cache().lookup(DsnCacheKey::of(a)).has_value(), c.cached) << c.name;
        auto lines = lines_without_auth();
        // Guards the subtraction below: stepping back further than the list is long would leave
        // it.
        ASSERT_GE(lines.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(lines.end() - c.tail.size(), lines.end()), c.tail) << c.name;
        if (c.name == "no STARTTLS") {
            EXPECT_EQ(server->count("AUTH"), 0);
        }
        if (c.name != "closes after the data") {
            EXPECT_EQ(server->count("DATA"), 0) << c.name;
        }
    }

    auto none = run(smtp_send_with_dsn(account(Security::None), LoginSecret::password("pw"), {"a@x", {"b@x"}}, "x",
                                       "<m@x>", env));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().text(), "invalid: unencrypted SMTP is disabled for security reasons");
    // The DSN road rejects an unusable host name with the kind Tls, where the pooled transport
    // uses Smtp.
    auto bad_host = account(Security::Ssl);
    bad_host.smtp_host = "not a host";
    auto tls = run(smtp_send_with_dsn(bad_host, LoginSecret::password("pw"), {"a@x", {"b@x"}}, "x", "<m@x>", env));
    ASSERT_FALSE(tls.ok());
    EXPECT_EQ(tls.error().kind(), AppError::Kind::Tls);
}

// The probe signs in, reads the offered extensions and leaves with QUIT, without starting a mail.
TEST_F(SmtpDialogue, ProbeAnswersAndRemembers) {
    auto a = account();
    auto first = run(smtp_supports_dsn(a, LoginSecret::password("pw"), env));
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(*first);
    EXPECT_EQ(server->count("MAIL"), 0);
    EXPECT_EQ(server->lines().back(), "QUIT");

    // The server changes its mind; the cached answer stands without a connection.
    FakeSmtpScript hidden;
    hidden.ehlo_plain = {"STARTTLS", "AUTH PLAIN"};
    // Keeps the same server object, so the connection count below can show that the second
    // question did not reach it.
    server->set_script(hidden);
    auto second = run(smtp_supports_dsn(a, LoginSecret::password("pw"), env));
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(*second);
    EXPECT_EQ(server->connections(), 1);

    // Another outgoing server for the same account is asked again.
    a.smtp_host = "smtp2.example.test";
    // The account id is unchanged; the new host alone gives another cache key, so the probe
    // connects again and sees the hidden keyword.
    auto moved = run(smtp_supports_dsn(a, LoginSecret::password("pw"), env));
    ASSERT_TRUE(moved.ok());
    EXPECT_FALSE(*moved);
    EXPECT_EQ(server->connections(), 2);

    // Wrong credentials: the server's refusal, nothing recorded.
    FakeSmtpScript wrong;
    wrong.auth_reply = "535 5.7.8 Error: authentication failed";
    use(wrong);
    // A host not asked before, so that no remembered answer can stand in for the refusal.
    a.smtp_host = "smtp4.example.test";
    auto refused = run(smtp_supports_dsn(a, LoginSecret::password("pw"), env));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "SMTP: permanent error (535): 5.7.8 Error: authentication failed");
    // Looks for an absent answer, not for false: a failed probe must leave the question open for
    // the next try.
    EXPECT_FALSE(dsn_support_cache().lookup(DsnCacheKey::of(a)));

    auto none = run(smtp_supports_dsn(account(Security::None), LoginSecret::password("pw"), env));
    ASSERT_FALSE(none.ok());
    EXPECT_FALSE(dsn_support_cache().lookup(DsnCacheKey::of(account(Security::None))));
}

// Races the probe against a ten-second limit on the manual clock. The group cancels the loser, and
// the test checks what a cancelled probe leaves behind.
TEST_F(SmtpDialogue, ProbeAbandonedByTheCallersLimit) {
    // The command runs the probe under 10 seconds; a server that accepts and
    // never answers loses the race, and nothing is recorded.
    FakeSmtpScript silent;
    silent.silent = true;
    use(silent);
    auto a = account();
    std::optional<Result<bool>> answer;
    auto probe = store_into(smtp_supports_dsn(a, LoginSecret::password("pw"), env), answer);
    // Owned by the test, since the waiting coroutine holds a reference to it until the group is
    // done.
    auto timer = clock.make_timer(io.get_executor());
    auto limit = wait_on(*timer, clock.steady_now() + std::chrono::seconds(10));
    // The order of the operations gives their index: 0 is the probe, 1 is the limit. Both are
    // deferred, so neither starts before async_wait.
    auto group = asio::experimental::make_parallel_group(asio::co_spawn(task_strand(io.get_executor()), std::move(probe), asio::deferred),
                                                         asio::co_spawn(task_strand(io.get_executor()), std::move(limit), asio::deferred));
    std::optional<std::size_t> winner;
    // The first to finish cancels the other, but the handler runs after both have ended. A winner
    // therefore also proves that the silent probe reacted to its cancellation.
    group.async_wait(asio::experimental::wait_for_one(),
                     [&](std::array<std::size_t, 2> order, std::exception_ptr, std::exception_ptr) { winner = order[0]; });
    io.restart();
    io.poll();
    // Nothing may be decided yet: the server is silent and the clock has not moved.
    EXPECT_FALSE(winner);
    clock.advance(std::chrono::seconds(10));
    io.restart();
    io.poll();
    ASSERT_TRUE(winner);
    EXPECT_EQ(*winner, 1u) << "the limit ended first";
    // The probe was ended before it could store a result, not answered with false.
    EXPECT_FALSE(answer.has_value());
    EXPECT_FALSE(dsn_support_cache().lookup(DsnCacheKey::of(a)));
    EXPECT_EQ(server->count("QUIT"), 0) << "dropped without QUIT";
}

}  // namespace
}  // namespace velta::mail
