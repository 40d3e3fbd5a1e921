// The real wire against the scripted server on loopback: TLS from the first
// byte and after STARTTLS with the test CA, refused certificates, pins, and
// names that resolve to nothing.

#include <gtest/gtest.h>

#include "core/ui_language.h"
#include "mail/smtp/dsn_support_cache.h"
#include "mail/smtp/send_message.h"
#include "mail/smtp/tls_wire.h"
#include "mail/tls/pin_store.h"
#include "mail/tls/trust_anchors.h"
#include "support/fake_imap_server.h"
#include "support/fake_smtp_server.h"
#include "support/io_loop.h"
#include "support/loopback_smtp_server.h"
#include "support/manual_clock.h"
#include "support/name_lookups.h"
#include "support/test_certs.h"

namespace velta::mail {
namespace {

using test::FakeSmtpScript;
using test::FakeSmtpServer;
using test::LoopbackSmtpServer;
using test::test_certs;

// Each test gets its own loop, pin store and connection context. SetUp wires the real
// TlsSmtpConnector to them with the test CA as the trust anchor. Tests that change ctx afterwards
// build a new connector from it, and hand env any other clock they need.
class SmtpOverTls : public ::testing::Test {
protected:
    void SetUp() override {
        set_ui_language(UiLanguage::English);
        pins = std::make_shared<tls::MemoryPinStore>();
        ctx.anchors = *tls::TrustAnchors::from_pem(test_certs().ca.cert_pem);
        ctx.pins = pins;
        ctx.lookup = test::answering_lookup("127.0.0.1");
        env = SmtpEnvironment{loop.executor(), &system_clock(), std::make_shared<TlsSmtpConnector>(ctx)};
    }

    // The server's port is picked at run time, so it comes in as an argument. The id is fixed:
    // together with host and port it forms the pin key, so two sends to one server share a pin.
    Account account(std::uint16_t port, Security security, bool relaxed = false) const {
        Account a;
        a.id = "acc-tls";
        a.email = "jane@example.test";
        a.smtp_host = "localhost";
        a.smtp_port = port;
        a.smtp_security = security;
        a.allow_invalid_certs = relaxed;
        return a;
    }

    // Runs the whole send on the fixture's loop and returns its result. The account is passed on
    // by reference and has to live until the task is done, which holds because run only returns
    // with the result.
    Result<SentMessage> send(const Account& a) {
        return loop.run(smtp_send_message({"jane@example.test", {"bob@example.test"}}, "<m@x>",
                                          "Subject: x\r\n\r\ny\r\n", a, LoginSecret::password("pw"), false, env));
    }

    // Declared first and so destroyed last: env is given an executor taken from this loop.
    test::IoLoop loop;
    tls::ConnectionContext ctx;
    std::shared_ptr<tls::MemoryPinStore> pins;
    SmtpEnvironment env;
    test::TestLookups lookups;
    test::ManualClock manual;
};

// A full send in each mode, with a new server and script per pass so that the counts start from
// zero.
TEST_F(SmtpOverTls, BothModesWithTheTestCa) {
    for (bool implicit : {false, true}) {
        auto logic = std::make_shared<FakeSmtpServer>(FakeSmtpScript{});
        LoopbackSmtpServer server(logic, test_certs().localhost, implicit);
        auto sent = send(account(server.port(), implicit ? Security::Ssl : Security::Starttls));
        ASSERT_TRUE(sent.ok()) << sent.error().text();
        ASSERT_EQ(logic->messages().size(), 1u);
        // With implicit TLS the connection is encrypted from its first byte, so the client has no
        // reason to ask for STARTTLS. In the other mode it has to ask exactly once.
        EXPECT_EQ(logic->count("STARTTLS"), implicit ? 0 : 1);
    }
}

// Two certificates in two modes make four refusals. The accounts are strict, since relaxed
// defaults to false, so the pin store gives no way round the check.
TEST_F(SmtpOverTls, UntrustedCertificatesAreRefusedBeforeTheSecret) {
    for (const auto* pair : {&test_certs().self_signed, &test_certs().other_name}) {
        for (bool implicit : {false, true}) {
            auto logic = std::make_shared<FakeSmtpServer>(FakeSmtpScript{});
            LoopbackSmtpServer server(logic, *pair, implicit);
            auto sent = send(account(server.port(), implicit ? Security::Ssl : Security::Starttls));
            ASSERT_FALSE(sent.ok());
            // rfind with position 0 can only match at the start, so this tests the prefix. The
            // rest of the text is left open because it may differ between the two certificates.
            EXPECT_EQ(sent.error().text().rfind("SMTP: Connection error: ", 0), 0u) << sent.error().text();
            // No AUTH command reached the server, so the password was not sent over the refused
            // connection.
            EXPECT_EQ(logic->count("AUTH"), 0);
        }
    }
}

// Three sends to one server: the first stores the pin, the second matches it, and the third meets
// a pin that was altered in between.
TEST_F(SmtpOverTls, RelaxedAccountsPinTheFirstCertificate) {
    auto logic = std::make_shared<FakeSmtpServer>(FakeSmtpScript{});
    LoopbackSmtpServer server(logic, test_certs().self_signed, false);
    auto a = account(server.port(), Security::Starttls, true);
    auto first = send(a);
    ASSERT_TRUE(first.ok()) << first.error().text();
    // Built from the same id, host and port as the account, or the lookup below would miss the
    // entry the client stored.
    auto key = tls::pin_key(a.id, a.smtp_host, a.smtp_port);
    ASSERT_EQ(pins->entries().count(key), 1u);
    ASSERT_TRUE(send(a).ok()) << "the same certificate passes again";

    // Another certificate under the same pin is refused, naming its fingerprint.
    ASSERT_TRUE(loop.run(pins->save(key, "sha256:" + std::string(64, '0'))).ok());
    // The server still presents the same certificate; it is the stored fingerprint that was
    // swapped. To the client this is the same mismatch as a server that changed its certificate.
    auto refused = send(a);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().text().find("sha256:"), std::string::npos) << refused.error().text();
    // One sign-in for each of the two accepted sends. The refused third adds none, so it stopped
    // before the secret.
    EXPECT_EQ(logic->count("AUTH"), 2);
}

// A server that drops the connection inside a reply, without TLS's close
// alert: the reply fails as soon as the close arrives, the clock standing
// still, never at the silence limit.
TEST_F(SmtpOverTls, AServerClosingMidReplyEndsTheStepAtOnce) {
    struct Case {
        const char* what;
        std::string bytes;  // the start of the EHLO reply, then the close
        std::string cut = {};  // then this, cut off inside its TLS record
    } cases[] = {
        {"after whole lines", "250-fake.test\r\n250-8BITMIME\r\n"},
        {"inside a line", "250-fake.test\r\n250-AUTH PLA"},
        {"inside a TLS record", "250-fake.test\r\n", "250-8BITMIME\r\n250-AUTH PLAIN LOGIN\r\n250 DSN\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ManualClock clock;
        // Both the connection context and the SMTP environment take this clock, and the connector
        // is rebuilt after the change. If one of them kept the system clock, a limit could fall
        // due without the test moving time.
        ctx.clock = &clock;
        env.clock = &clock;
        env.connector = std::make_shared<TlsSmtpConnector>(ctx);
        test::FakeImapServer server(loop.executor(), test::FakeImapServer::Mode::Tls);
        // The scripted IMAP server plays an SMTP one here: it greets with a 220 line and answers
        // EHLO with raw bytes.
        server.untagged().greeting("220 fake.test ESMTP");
        if (c.cut.empty())
            server.on_raw("EHLO", c.bytes, test::FakeImapServer::After::Close);
        else
            server.on_cut("EHLO", c.bytes, c.cut);
        const Account a = account(server.port(), Security::Ssl);  // the task holds it by reference
        std::optional<Result<SentMessage>> sent;
        loop.start(smtp_send_message({"jane@example.test", {"bob@example.test"}}, "<m@x>", "Subject: x\r\n\r\ny\r\n", a,
                                     LoginSecret::password("pw"), false, env),
                   sent);
        // The loop first turns with the clock untouched, and at_once records whether the send
        // ended by itself in that time.
        const bool at_once = loop.turn_until([&] { return sent.has_value(); }, 3000);
        // Reached only when the send is still waiting. Moving the clock by whole silence limits
        // lets it end, so the failure below can show its error text.
        for (int i = 0; i < 4 && !sent; ++i) {
            clock.advance(kSmtpSilenceLimit);
            loop.turn_until([&] { return sent.has_value(); }, 200);
        }
        ASSERT_TRUE(sent);
        ASSERT_FALSE(sent->ok());
        EXPECT_TRUE(at_once) << "ended only by the time limit: " << sent->error().text();
        EXPECT_EQ(sent->error().text(), "SMTP: response error: incomplete response");
    }
}

TEST_F(SmtpOverTls, NamesThatResolveToNothing) {
    // The lookup succeeds with an empty list, which is a different case from a lookup that fails.
    // No server is started, as there is no address to connect to.
    ctx.lookup.resolver = [](const std::string&) -> net::HostAnswer { return std::vector<asio::ip::address>{}; };
    env.connector = std::make_shared<TlsSmtpConnector>(ctx);
    auto sent = send(account(25, Security::Ssl));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().text(), "SMTP: Connection error: could not resolve to any supported address");
}

// A name server that never answers: the connect still ends at its limit.
TEST_F(SmtpOverTls, ALookupThatNeverAnswersEndsAtTheConnectLimit) {
    ctx.clock = &manual;
    ctx.lookup = lookups.never_answering();
    // The connector and the environment share the manual clock, so the connect limit passes only
    // when the test moves time.
    env = SmtpEnvironment{loop.executor(), &manual, std::make_shared<TlsSmtpConnector>(ctx)};
    Account a = account(465, Security::Ssl);
    a.smtp_host = "stuck.test";
    auto sending = smtp_send_message({"jane@example.test", {"bob@example.test"}}, "<m@x>", "Subject: x\r\n\r\ny\r\n",
                                     a, LoginSecret::password("pw"), false, env);
    auto sent = test::end_at_limit(loop, manual, lookups, std::move(sending), kSmtpConnectLimit);
    // An empty value means the send had not ended by kSmtpConnectLimit.
    ASSERT_TRUE(sent) << "the connect waited for the lookup past its limit";
    ASSERT_FALSE(sent->ok());
    EXPECT_EQ(sent->error().text(), "SMTP: Connection error: connection timed out");
}

}  // namespace
}  // namespace velta::mail
