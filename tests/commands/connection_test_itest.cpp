// The set-up's connection test against the real Dovecot and Postfix: both
// sides signed in, each side's failure named in the one message, and the
// refusals that never reach a server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include "commands/connection_test.h"
#include "core/ui_language.h"
#include "json/convert.h"
#include "mail/tls/shown_certificates.h"
#include "mail/smtp/tls_wire.h"
#include "mail/tls/accepted_pins.h"
#include "mail/tls/pin_store.h"
#include "mail/tls/trust_anchors.h"
#include "support/dovecot_fixture.h"
#include "support/fake_imap_server.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"
#include "support/postfix_fixture.h"

namespace velta::commands {
namespace {

struct Probe {
    test::IoLoop loop;
    test::ManualClock clock;  // never moved: the peers answer in time
    asio::thread_pool pool{1};
    MailEnv env{pool.get_executor()};
    std::shared_ptr<tls::MemoryPinStore> pins = std::make_shared<tls::MemoryPinStore>();
    std::shared_ptr<tls::RefusedCertificates> refused = std::make_shared<tls::RefusedCertificates>();

    Probe(test::DovecotPeer& dovecot, test::PostfixPeer& postfix) {
        set_ui_language(UiLanguage::English);
        env.tls.clock = &clock;
        env.tls.anchors = *tls::TrustAnchors::from_pem(dovecot.ca_pem() + postfix.ca_pem());
        env.tls.pins = pins;
        env.tls.refused = refused;
        env.smtp = mail::SmtpEnvironment{loop.executor(), &clock, std::make_shared<mail::TlsSmtpConnector>(env.tls)};
    }
    ~Probe() { pool.join(); }
    ConnectionTestResult run(TestRequest req, Pop3SignInTest pop3 = {}, std::optional<SigningInAgain> again = {},
                             std::shared_ptr<tls::ShownCertificates> shown = nullptr) {
        return loop.run(run_connection_test(env, std::move(req), std::move(pop3), std::move(again), std::move(shown)));
    }
};

ServerConfig servers(test::DovecotPeer& dovecot, test::PostfixPeer& postfix) {
    ServerConfig s;
    s.imap_host = "localhost";
    s.imap_port = dovecot.imaps_port();
    s.imap_security = Security::Ssl;
    s.smtp_host = test::PostfixPeer::host();
    s.smtp_port = postfix.submission_port();
    s.smtp_security = Security::Starttls;
    return s;
}

TEST(ConnectionTest, BothSidesSignInAndEachFailureIsNamedInTheMessage) {
    auto& postfix = test::PostfixPeer::shared();
    auto& dovecot = postfix.mailstore();
    auto user = postfix.new_user("probe");
    Probe p(dovecot, postfix);
    const ServerConfig good = servers(dovecot, postfix);

    auto ok = p.run(TestRequest{user.name, user.password, good});
    EXPECT_TRUE(ok.imap_ok);
    EXPECT_TRUE(ok.smtp_ok);
    EXPECT_EQ(ok.server, good);
    EXPECT_EQ(ok.message, std::nullopt);

    ServerConfig starttls = good;
    starttls.imap_port = dovecot.imap_port();
    starttls.imap_security = Security::Starttls;
    starttls.smtp_port = postfix.implicit_tls_port();
    starttls.smtp_security = Security::Ssl;
    auto other_modes = p.run(TestRequest{user.name, user.password, starttls});
    EXPECT_TRUE(other_modes.imap_ok && other_modes.smtp_ok) << other_modes.message.value_or("");

    // A wrong password fails both sides; incoming first, joined by a dash.
    auto wrong = p.run(TestRequest{user.name, "not-the-password", good});
    EXPECT_FALSE(wrong.imap_ok);
    EXPECT_FALSE(wrong.smtp_ok);
    ASSERT_TRUE(wrong.message);
    const std::string& m = *wrong.message;
    EXPECT_EQ(m.rfind("IMAP: ", 0), 0u) << m;
    const auto dash = m.find(" \xE2\x80\x94 SMTP");
    ASSERT_NE(dash, std::string::npos) << m;
    EXPECT_EQ(m.find("not-the-password"), std::string::npos) << "the password never shows: " << m;

    // One side wrong: only that side is named.
    ServerConfig bad_smtp = good;
    bad_smtp.smtp_port = postfix.self_signed_port();
    auto cert = p.run(TestRequest{user.name, user.password, bad_smtp});
    EXPECT_TRUE(cert.imap_ok);
    EXPECT_FALSE(cert.smtp_ok);
    ASSERT_TRUE(cert.message);
    EXPECT_EQ(cert.message->rfind("SMTP", 0), 0u) << *cert.message;
    EXPECT_NE(cert.message->find("certificate"), std::string::npos) << *cert.message;
    // What the person checks before accepting it: the one the server sent.
    ASSERT_TRUE(cert.certificate);
    EXPECT_TRUE(std::regex_match(cert.certificate->sha256, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}")))
        << cert.certificate->sha256;
    EXPECT_NE(cert.certificate->subject.find("CN="), std::string::npos) << cert.certificate->subject;
    EXPECT_FALSE(cert.certificate->issuer.empty());
    EXPECT_LT(cert.certificate->not_before, cert.certificate->not_after);
    EXPECT_EQ(ok.certificate, std::nullopt) << "a trusted certificate is not reported";
}

TEST(ConnectionTest, TheSmtpSideIsNamedOnceWhateverFailed) {
    auto& postfix = test::PostfixPeer::shared();
    auto& dovecot = postfix.mailstore();
    auto user = postfix.new_user("probe-named");
    Probe p(dovecot, postfix);
    const ServerConfig good = servers(dovecot, postfix);

    ServerConfig closed = good;
    closed.smtp_port = 1;  // nothing listens there on loopback
    ServerConfig self_signed = good;
    self_signed.smtp_port = postfix.self_signed_port();
    const struct {
        const char* what;
        TestRequest req;
        const char* starts;
    } cases[] = {
        {"a closed port", {user.name, user.password, closed}, "SMTP: Connection error: "},
        {"an untrusted certificate", {user.name, user.password, self_signed}, "SMTP: "},
        {"a wrong password", {user.name, "not-the-password", good}, "IMAP: "},
    };
    for (const auto& c : cases) {
        auto r = p.run(c.req);
        ASSERT_TRUE(r.message) << c.what;
        EXPECT_EQ(r.message->rfind(c.starts, 0), 0u) << c.what << ": " << *r.message;
        EXPECT_EQ(r.message->find("SMTP: SMTP"), std::string::npos) << c.what << ": " << *r.message;
    }
}

// Under the allowance, the certificates of a chain the anchors refuse are
// kept in the test's own store once each side has signed in, under the test's
// account name: what the saved account takes over as its pins.
TEST(ConnectionTest, TheUntrustedCertificatesSignedInThroughAreKeptUnderTheTestsName) {
    auto& postfix = test::PostfixPeer::shared();
    auto dovecot = test::DovecotPeer::start();
    dovecot->set_leaf("self-signed");
    auto user = dovecot->new_user("probe-pins");
    Probe p(*dovecot, postfix);
    ServerConfig relaxed = servers(*dovecot, postfix);
    relaxed.smtp_port = postfix.self_signed_port();
    relaxed.allow_invalid_certs = true;

    // Postfix knows the users of its own mail store only: the SMTP side's
    // sign-in is refused and pins nothing.
    auto r = p.run(TestRequest{user.name, user.password, relaxed});
    EXPECT_TRUE(r.imap_ok) << r.message.value_or("");
    const auto pins = p.pins->entries();
    const std::string imap_key = tls::pin_key(tls::kTestPinAccount, "localhost", dovecot->imaps_port());
    ASSERT_EQ(pins.count(imap_key), 1u) << "kept: " << pins.size();
    EXPECT_EQ(pins.at(imap_key).rfind("sha256:", 0), 0u) << pins.at(imap_key);
    EXPECT_EQ(pins.size(), 1u);

    auto both = postfix.new_user("probe-pins-both");
    ServerConfig shared_store = relaxed;
    shared_store.imap_port = postfix.mailstore().imaps_port();
    auto signed_in = p.run(TestRequest{both.name, both.password, shared_store});
    EXPECT_TRUE(signed_in.imap_ok && signed_in.smtp_ok) << signed_in.message.value_or("");
    EXPECT_EQ(p.pins->entries().count(tls::pin_key(tls::kTestPinAccount, test::PostfixPeer::host(),
                                                   postfix.self_signed_port())),
              1u);
}

// Two servers, each with a self-signed certificate of its own: the answer
// carries both, each with its side and server, since accepting trusts both;
// the same test again, once the first was accepted, carries only the other.
TEST(ConnectionTest, EachSidesRefusedCertificateIsInTheAnswer) {
    auto& postfix = test::PostfixPeer::shared();
    auto dovecot = test::DovecotPeer::start();
    dovecot->set_leaf("self-signed");
    auto user = dovecot->new_user("probe-two-certs");
    Probe p(*dovecot, postfix);
    ServerConfig strict = servers(*dovecot, postfix);
    strict.smtp_port = postfix.self_signed_port();

    auto r = p.run(TestRequest{user.name, user.password, strict});
    EXPECT_FALSE(r.imap_ok);
    EXPECT_FALSE(r.smtp_ok);
    ASSERT_EQ(r.certificates.size(), 2u) << r.message.value_or("");
    const auto& in = r.certificates[0];
    const auto& out = r.certificates[1];
    EXPECT_EQ(in.side, "incoming");
    EXPECT_EQ(in.server, "localhost:" + std::to_string(dovecot->imaps_port()));
    EXPECT_EQ(out.side, "outgoing");
    EXPECT_EQ(out.server, std::string(test::PostfixPeer::host()) + ":" + std::to_string(postfix.self_signed_port()));
    EXPECT_NE(in.sha256, out.sha256) << "two different certificates";
    EXPECT_NE(in.public_key, out.public_key);
    EXPECT_EQ(r.certificate, in) << "the first one, as before";

    // Only the outgoing server refuses: its certificate alone, as the outgoing one.
    ServerConfig smtp_only = strict;
    smtp_only.imap_port = postfix.mailstore().imaps_port();
    Probe fresh(*dovecot, postfix);
    auto one = fresh.run(TestRequest{user.name, user.password, smtp_only});
    ASSERT_EQ(one.certificates.size(), 1u);
    EXPECT_EQ(one.certificates[0].side, "outgoing");
    EXPECT_EQ(one.certificates[0].sha256, out.sha256);
}

// The accept's test trusts what the panel showed, and only that: a server
// that presents another certificate between the panel and the click is
// refused before the password goes to it, and that certificate is shown in
// turn; a server of that test that showed none is held to the anchors.
TEST(ConnectionTest, AnAcceptTrustsOnlyTheCertificatesTheLastTestShowed) {
    auto& postfix = test::PostfixPeer::shared();
    auto dovecot = test::DovecotPeer::start();
    dovecot->set_leaf("self-signed");
    auto user = dovecot->new_user("probe-shown");
    auto shown = std::make_shared<tls::ShownCertificates>();
    ServerConfig strict = servers(*dovecot, postfix);
    strict.smtp_port = postfix.self_signed_port();
    ServerConfig accepted = strict;
    accepted.allow_invalid_certs = true;
    const std::string imap_key = tls::pin_key(tls::kTestPinAccount, "localhost", dovecot->imaps_port());

    Probe panel(*dovecot, postfix);
    auto first = panel.run(TestRequest{user.name, user.password, strict}, {}, {}, shown);
    ASSERT_EQ(first.certificates.size(), 2u) << first.message.value_or("");

    // Another certificate on the incoming server before the click.
    dovecot->set_leaf("other-name");
    Probe click(*dovecot, postfix);
    auto r = click.run(TestRequest{user.name, user.password, accepted}, {}, {}, shown);
    EXPECT_FALSE(r.imap_ok);
    ASSERT_TRUE(r.message);
    EXPECT_EQ(r.message->rfind("The certificate of the incoming server localhost:" +
                                   std::to_string(dovecot->imaps_port()) + " has changed.",
                               0),
              0u)
        << *r.message;
    ASSERT_EQ(r.certificates.size(), 1u);
    EXPECT_EQ(r.certificates[0].side, "incoming");
    EXPECT_NE(r.certificates[0].sha256, first.certificates[0].sha256);

    // Accepted once shown, it signs in, and the test keeps the key it showed.
    Probe again(*dovecot, postfix);
    auto signed_in = again.run(TestRequest{user.name, user.password, accepted}, {}, {}, shown);
    EXPECT_TRUE(signed_in.imap_ok) << signed_in.message.value_or("");
    // The outgoing server's certificate, shown in the first panel, is trusted too.
    EXPECT_TRUE(signed_in.certificates.empty()) << signed_in.message.value_or("");
    ASSERT_EQ(again.pins->entries().count(imap_key), 1u);
    std::string want = "sha256:";
    for (char ch : *r.certificates[0].public_key)
        if (ch != ':') want += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(again.pins->entries().at(imap_key), want);

    // The outgoing server showed nothing in a test that showed the incoming
    // one: at the click, a certificate it presents without a trusted chain is
    // refused and shown, though the allowance is on.
    dovecot->set_leaf("self-signed");
    ServerConfig chained_out = strict;
    chained_out.smtp_port = postfix.submission_port();
    Probe shows_in(*dovecot, postfix);
    ASSERT_EQ(shows_in.run(TestRequest{user.name, user.password, chained_out}, {}, {}, shown).certificates.size(), 1u);
    Probe unchained(*dovecot, postfix);
    unchained.env.tls.anchors = *tls::TrustAnchors::from_pem(dovecot->ca_pem());
    unchained.env.smtp.connector = std::make_shared<mail::TlsSmtpConnector>(unchained.env.tls);
    chained_out.allow_invalid_certs = true;
    auto out = unchained.run(TestRequest{user.name, user.password, chained_out}, {}, {}, shown);
    EXPECT_TRUE(out.imap_ok) << out.message.value_or("");
    EXPECT_FALSE(out.smtp_ok);
    ASSERT_EQ(out.certificates.size(), 1u) << out.message.value_or("");
    EXPECT_EQ(out.certificates[0].side, "outgoing");
}

// Signing a saved account in again, a refused certificate whose key is not the
// one the account pinned for that server is told as the change the watcher
// refused, with both keys; otherwise it is a certificate seen for the first time.
TEST(ConnectionTest, ARefusedCertificateOfAnAccountThatPinnedAnotherKeyIsToldAsAChange) {
    auto& postfix = test::PostfixPeer::shared();
    auto dovecot = test::DovecotPeer::start();
    dovecot->set_leaf("self-signed");
    auto user = dovecot->new_user("probe-changed");
    Probe p(*dovecot, postfix);
    const ServerConfig strict = servers(*dovecot, postfix);
    const std::string imap_key = tls::pin_key("acct-1", "localhost", dovecot->imaps_port());
    const std::string old_pin = "sha256:" + std::string(64, 'a');
    const std::string old_key = [] {
        std::string k;
        for (int i = 0; i < 32; ++i) k += i ? ":AA" : "AA";
        return k;
    }();
    auto account_pins = std::make_shared<tls::MemoryPinStore>();
    ASSERT_TRUE(p.loop.run(account_pins->save(imap_key, old_pin)).ok());

    // Told in the program's words, without the keys: they are in the panel.
    auto changed = p.run(TestRequest{user.name, user.password, strict}, {}, SigningInAgain{"acct-1", account_pins});
    EXPECT_FALSE(changed.imap_ok);
    ASSERT_TRUE(changed.message && changed.certificate);
    EXPECT_EQ(changed.message->rfind("The certificate of the incoming server localhost:" +
                                         std::to_string(dovecot->imaps_port()) + " has changed.",
                                     0),
              0u)
        << *changed.message;
    EXPECT_EQ(changed.message->find("sha256:"), std::string::npos) << *changed.message;
    EXPECT_EQ(changed.message->find("certificate verify failed"), std::string::npos) << *changed.message;
    EXPECT_EQ(changed.certificate->pinned_key, old_key);
    // The new key in the form the certificate's fingerprint is shown in; as a pin, "sha256:" and lower-case hex.
    ASSERT_TRUE(changed.certificate->public_key);
    const std::string new_key = *changed.certificate->public_key;
    EXPECT_TRUE(std::regex_match(new_key, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}"))) << new_key;
    EXPECT_NE(new_key, old_key);
    std::string served = "sha256:";
    for (char ch : new_key)
        if (ch != ':') served += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(changed.certificate->subject, "CN=self-signed");

    // The same key as pinned (a renewed certificate), no pin for that server,
    // or no account: the certificate is refused as one never seen.
    auto same_pins = std::make_shared<tls::MemoryPinStore>();
    ASSERT_TRUE(p.loop.run(same_pins->save(imap_key, served)).ok());
    const struct {
        const char* what;
        std::optional<SigningInAgain> again;
    } plain[] = {
        {"the pinned key", SigningInAgain{"acct-1", same_pins}},
        {"another account's pins", SigningInAgain{"acct-2", account_pins}},
        {"no account", std::nullopt},
    };
    for (const auto& c : plain) {
        auto r = p.run(TestRequest{user.name, user.password, strict}, {}, c.again);
        ASSERT_TRUE(r.message && r.certificate) << c.what;
        EXPECT_EQ(r.message->rfind("IMAP: ", 0), 0u) << c.what << ": " << *r.message;
        EXPECT_NE(r.message->find("certificate verify failed: self-signed certificate"), std::string::npos)
            << c.what << ": " << *r.message;
        EXPECT_EQ(r.certificate->pinned_key, std::nullopt) << c.what;
        // The key is shown at set-up too, so the person can compare it when it changes.
        EXPECT_EQ(r.certificate->public_key, new_key) << c.what;
        EXPECT_EQ(r.certificate->sha256, changed.certificate->sha256) << c.what;
    }

    // The outgoing server's pin is the outgoing side's.
    auto& store = postfix.mailstore();
    auto both = postfix.new_user("probe-changed-smtp");
    Probe q(store, postfix);
    ServerConfig smtp_changed = servers(store, postfix);
    smtp_changed.smtp_port = postfix.self_signed_port();
    auto smtp_pins = std::make_shared<tls::MemoryPinStore>();
    ASSERT_TRUE(
        q.loop.run(smtp_pins->save(tls::pin_key("acct-1", test::PostfixPeer::host(), smtp_changed.smtp_port), old_pin))
            .ok());
    auto smtp = q.run(TestRequest{both.name, both.password, smtp_changed}, {}, SigningInAgain{"acct-1", smtp_pins});
    EXPECT_TRUE(smtp.imap_ok) << smtp.message.value_or("");
    ASSERT_TRUE(smtp.message && smtp.certificate);
    EXPECT_EQ(*smtp.message, "The certificate of the outgoing server " + test::PostfixPeer::host() + ":" +
                                 std::to_string(smtp_changed.smtp_port) + " has changed.");
    EXPECT_EQ(smtp.certificate->pinned_key, old_key);
}

// Signing in again after the incoming server's certificate changed, the
// outgoing server's pinned certificate unchanged: each side meets what the
// account's own sign-in would, so only the incoming side fails, in the UI
// language; once the person accepts, both sign in.
TEST(ConnectionTest, SigningInAgainEachSideMeetsTheAccountsOwnPinsAndAllowance) {
    auto dovecot = test::DovecotPeer::start();
    dovecot->set_leaf("self-signed");
    auto postfix = test::PostfixPeer::start(*dovecot);
    auto user = postfix->new_user("probe-again");
    Probe p(*dovecot, *postfix);
    ServerConfig relaxed = servers(*dovecot, *postfix);
    relaxed.smtp_port = postfix->self_signed_port();
    relaxed.allow_invalid_certs = true;
    // The set-up accepted both certificates: the account pinned their keys.
    auto setup = p.run(TestRequest{user.name, user.password, relaxed});
    ASSERT_TRUE(setup.imap_ok && setup.smtp_ok) << setup.message.value_or("");
    const std::string imap_key = tls::pin_key("acct-1", "localhost", dovecot->imaps_port());
    const std::string smtp_key = tls::pin_key("acct-1", test::PostfixPeer::host(), relaxed.smtp_port);
    const std::string smtp_pin =
        p.pins->entries().at(tls::pin_key(tls::kTestPinAccount, test::PostfixPeer::host(), relaxed.smtp_port));
    auto account_pins = std::make_shared<tls::MemoryPinStore>();
    ASSERT_TRUE(p.loop.run(account_pins->save(imap_key, "sha256:" + std::string(64, 'b'))).ok());
    ASSERT_TRUE(p.loop.run(account_pins->save(smtp_key, smtp_pin)).ok());

    ServerConfig asked = relaxed;
    asked.allow_invalid_certs = false;  // the dialog asks for the allowance again
    const std::pair<UiLanguage, std::string> words[] = {
        {UiLanguage::English, "The certificate of the incoming server localhost:{} has changed."},
        {UiLanguage::French, "Le certificat du serveur entrant localhost:{} a changé."},
        {UiLanguage::German, "Das Zertifikat des Posteingangsservers localhost:{} hat sich geändert."},
    };
    for (const auto& [lang, text] : words) {
        set_ui_language(lang);
        auto r = p.run(TestRequest{user.name, user.password, asked}, {}, SigningInAgain{"acct-1", account_pins, true});
        EXPECT_FALSE(r.imap_ok);
        EXPECT_TRUE(r.smtp_ok) << r.message.value_or("");
        EXPECT_EQ(r.message.value_or(""), fmt::format(fmt::runtime(text), dovecot->imaps_port()));
        ASSERT_TRUE(r.certificate);
        EXPECT_EQ(r.certificate->subject, "CN=self-signed");
        EXPECT_TRUE(r.certificate->pinned_key && r.certificate->public_key);
    }
    // Both changed: each side tells its own change, the outgoing one as the incoming one.
    auto both_changed = std::make_shared<tls::MemoryPinStore>();
    ASSERT_TRUE(p.loop.run(both_changed->save(imap_key, "sha256:" + std::string(64, 'b'))).ok());
    ASSERT_TRUE(p.loop.run(both_changed->save(smtp_key, "sha256:" + std::string(64, 'c'))).ok());
    const std::pair<UiLanguage, std::string> each[] = {
        {UiLanguage::English,
         "The certificate of the incoming server localhost:{} has changed. — "
         "The certificate of the outgoing server {}:{} has changed."},
        {UiLanguage::French,
         "Le certificat du serveur entrant localhost:{} a changé. — Le certificat du serveur sortant {}:{} a changé."},
        {UiLanguage::German,
         "Das Zertifikat des Posteingangsservers localhost:{} hat sich geändert. — "
         "Das Zertifikat des Postausgangsservers {}:{} hat sich geändert."},
    };
    for (const auto& [lang, text] : each) {
        set_ui_language(lang);
        auto r = p.run(TestRequest{user.name, user.password, asked}, {}, SigningInAgain{"acct-1", both_changed, true});
        EXPECT_FALSE(r.imap_ok || r.smtp_ok);
        EXPECT_EQ(r.message.value_or(""), fmt::format(fmt::runtime(text), dovecot->imaps_port(),
                                                      test::PostfixPeer::host(), relaxed.smtp_port));
    }
    set_ui_language(UiLanguage::English);
    // The test wrote none of the account's pins.
    EXPECT_EQ(account_pins->entries().size(), 2u);
    EXPECT_EQ(account_pins->entries().at(smtp_key), smtp_pin);

    // Accepted: the certificates shown now are trusted, under the test's name.
    auto accepted = p.run(TestRequest{user.name, user.password, relaxed}, {}, SigningInAgain{"acct-1", account_pins, true});
    EXPECT_TRUE(accepted.imap_ok && accepted.smtp_ok) << accepted.message.value_or("");
}

// A server that asks for a client certificate refused no certificate of its
// own: the answer carries none (the page offers none), and the message is the
// TLS library's alert, whatever the interface's language.
TEST(ConnectionTest, AServerAskingForAClientCertificateRefusesNoCertificate) {
    auto& postfix = test::PostfixPeer::shared();
    Probe p(postfix.mailstore(), postfix);
    test::FakeImapServer imap(p.loop.executor(), test::FakeImapServer::Mode::Tls, test::test_certs().self_signed);
    imap.ask_for_client_certificate(TLS1_2_VERSION);
    ServerConfig relaxed = servers(postfix.mailstore(), postfix);
    relaxed.imap_port = imap.port();
    relaxed.allow_invalid_certs = true;
    relaxed.smtp_port = 1;  // nothing listens there on loopback
    set_ui_language(UiLanguage::French);
    auto r = p.run(TestRequest{"probe@test.local", "secret", relaxed});
    set_ui_language(UiLanguage::English);
    EXPECT_FALSE(r.imap_ok);
    EXPECT_EQ(r.certificate, std::nullopt);
    ASSERT_TRUE(r.message);
    EXPECT_EQ(r.message->rfind("IMAP: TLS: sslv3 alert handshake failure (SSL routines) \xE2\x80\x94 ", 0), 0u)
        << *r.message;
}

// The message is the sides' display texts: the program's own words follow the
// UI language, the system's and the TLS library's stay as they are.
TEST(ConnectionTest, TheMessageIsTheSidesDisplayTexts) {
    auto& postfix = test::PostfixPeer::shared();
    auto& dovecot = postfix.mailstore();
    auto user = postfix.new_user("probe-words");
    Probe p(dovecot, postfix);
    ServerConfig bad = servers(dovecot, postfix);
    bad.imap_port = 1;  // nothing listens there on loopback
    bad.smtp_port = postfix.self_signed_port();
    const struct {
        UiLanguage lang;
        std::vector<std::string> words;
    } cases[] = {
        {UiLanguage::French, {"IMAP: connect localhost:1 — Connection refused", "SMTP: Connection error: ",
                              "certificate verify failed: self-signed certificate"}},
        {UiLanguage::German, {"IMAP: Verbindung localhost:1 — Connection refused", "SMTP: Connection error: ",
                              "certificate verify failed: self-signed certificate"}},
        {UiLanguage::English, {"IMAP: connect localhost:1 — Connection refused", "SMTP: Connection error: ",
                               "certificate verify failed: self-signed certificate"}},
    };
    for (const auto& c : cases) {
        set_ui_language(c.lang);
        auto r = p.run(TestRequest{user.name, user.password, bad});
        ASSERT_TRUE(r.message);
        for (const auto& w : c.words) EXPECT_NE(r.message->find(w), std::string::npos) << w << " in " << *r.message;
    }

    // A name the resolver does not know: its words stay.
    p.env.tls.lookup = net::NameLookup{[](const std::string&) { return net::HostAnswer{std::string("Name or service not known")}; },
                                       std::nullopt};
    ServerConfig nowhere = servers(dovecot, postfix);
    nowhere.imap_host = "nowhere.test";
    nowhere.imap_port = 993;
    nowhere.smtp_host = "nowhere.test";
    const std::pair<UiLanguage, const char*> unknown[] = {
        {UiLanguage::French,
         "IMAP: connect nowhere.test:993 — could not resolve to any address: Name or service not known — "
         "SMTP: Connection error: could not resolve to any supported address"},
        {UiLanguage::German,
         "IMAP: Verbindung nowhere.test:993 — could not resolve to any address: Name or service not known — "
         "SMTP: Connection error: could not resolve to any supported address"},
        {UiLanguage::English,
         "IMAP: connect nowhere.test:993 — could not resolve to any address: Name or service not known — "
         "SMTP: Connection error: could not resolve to any supported address"},
    };
    for (const auto& [lang, text] : unknown) {
        set_ui_language(lang);
        auto r = p.run(TestRequest{user.name, user.password, nowhere});
        EXPECT_EQ(r.message.value_or(""), text);
    }
    set_ui_language(UiLanguage::English);
}

TEST(ConnectionTest, RefusedSettingsAndTheMissingPop3Client) {
    auto& postfix = test::PostfixPeer::shared();
    auto& dovecot = postfix.mailstore();
    auto user = postfix.new_user("probe-refused");
    Probe p(dovecot, postfix);

    // No unencrypted sign-in, on either side; nothing is sent to a server for it.
    ServerConfig clear = servers(dovecot, postfix);
    clear.imap_security = Security::None;
    clear.smtp_security = Security::None;
    auto refused = p.run(TestRequest{user.name, user.password, clear});
    EXPECT_FALSE(refused.imap_ok);
    EXPECT_FALSE(refused.smtp_ok);
    ASSERT_TRUE(refused.message);
    EXPECT_EQ(refused.message->rfind("IMAP", 0), 0u) << *refused.message;
    EXPECT_NE(refused.message->find(" \xE2\x80\x94 SMTP"), std::string::npos) << *refused.message;
    // The message names the refused side; the answer has the keys the set-up reads, no other.
    EXPECT_EQ(json::to_text(refused).find("\"unencrypted\":"), std::string::npos) << json::to_text(refused);
    clear.imap_security = Security::Ssl;
    auto outgoing = p.run(TestRequest{user.name, user.password, clear});
    EXPECT_TRUE(outgoing.imap_ok) << outgoing.message.value_or("");
    ASSERT_TRUE(outgoing.message);
    EXPECT_EQ(outgoing.message->rfind("SMTP: ", 0), 0u) << *outgoing.message;

    ServerConfig pop3 = servers(dovecot, postfix);
    pop3.protocol = IncomingProtocol::Pop3;
    pop3.imap_port = dovecot.pop3s_port();
    auto without = p.run(TestRequest{user.name, user.password, pop3});
    EXPECT_FALSE(without.imap_ok);
    EXPECT_TRUE(without.smtp_ok);
    EXPECT_EQ(without.message, "POP3: POP3 is not available");

    // The application's POP3 side against Dovecot's POP3 listener.
    auto signed_in = p.run(TestRequest{user.name, user.password, pop3}, &pop3_sign_in_test);
    EXPECT_TRUE(signed_in.imap_ok) << signed_in.message.value_or("");
    EXPECT_TRUE(signed_in.smtp_ok);
    EXPECT_EQ(signed_in.message, std::nullopt);
    auto refused_pop3 = p.run(TestRequest{user.name, "not-the-password", pop3}, &pop3_sign_in_test);
    EXPECT_FALSE(refused_pop3.imap_ok);
    ASSERT_TRUE(refused_pop3.message);
    EXPECT_EQ(refused_pop3.message->rfind("POP3", 0), 0u) << *refused_pop3.message;

    // The POP3 side's own error keeps its text when it already names the side.
    int asked = 0;
    auto with = p.run(TestRequest{user.name, user.password, pop3},
                      [&](const MailEnv&, const Account& a, const LoginSecret&) -> Task<Result<Unit>> {
                          ++asked;
                          EXPECT_EQ(a.imap_port, pop3.imap_port);
                          co_return AppError::message("POP3 server said -ERR");
                      });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(with.message, "POP3 server said -ERR");
}

}  // namespace
}  // namespace velta::commands
