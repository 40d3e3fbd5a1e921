// The POP3 client against a real Dovecot over pop3s and STLS: sign-in with
// a password and XOAUTH2, refusals, the listing and the messages, and the
// deletion rule of RFC 1939 (DELE takes effect only after QUIT), each
// checked through doveadm rather than our own client.
#include <gtest/gtest.h>

#include "core/ui_language.h"
#include "mail/pop3/pop3_session.h"
#include "support/dovecot_fixture.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"

namespace velta::pop3 {
namespace {

using test::DovecotPeer;
using test::DovecotUser;

// The subject also goes into the Message-ID and the body, so two subjects give two distinct
// messages. The last body line starts with a dot, which POP3 sends doubled; the retrieval test
// needs it to see that the client takes the extra dot away again.
std::string message(const std::string& subject) {
    return "From: a@test.local\r\nTo: b@test.local\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + subject + "@test.local>\r\nDate: Mon, 7 Feb 2022 10:00:00 +0000\r\n\r\n" +
           "body of " + subject + "\r\n.leading dot\r\n";
}

// `ctx` is given the address of `clock`, so a Client has to stay where it was built for as long as
// a session made through it is in use.
struct Client {
    test::IoLoop loop;
    test::ManualClock clock;  // never moved: the real peer answers in time
    tls::ConnectionContext ctx;

    explicit Client(DovecotPeer& peer) {
        set_ui_language(UiLanguage::English);
        ctx.clock = &clock;
        // The server's own CA is the trust anchor, so its certificate can be verified without
        // relaxed settings. The token sign-ins depend on that, because the client sends no token
        // over an unverified link.
        ctx.anchors = *tls::TrustAnchors::from_pem(peer.ca_pem());
        ctx.pins = std::make_shared<tls::MemoryPinStore>();
    }
    static Pop3Server server(DovecotPeer& peer, const DovecotUser& u, Security sec) {
        Pop3Server s;
        s.target.host = "localhost";
        // STLS begins in plain text and upgrades, so it needs the plain port; any other security
        // value gets the port that speaks TLS from the first byte.
        s.target.port = sec == Security::Starttls ? peer.pop3_port() : peer.pop3s_port();
        s.security = sec;
        s.user = u.name;
        return s;
    }
    Result<Pop3Session> connect(DovecotPeer& peer, const DovecotUser& u, Security sec, const LoginSecret& secret) {
        return loop.run(Pop3Session::connect(ctx, server(peer, u, sec), secret));
    }
};

TEST(DovecotPop3, SignInInEveryForm) {
    auto& peer = DovecotPeer::shared();
    auto user = peer.new_user("pop3signin");
    Client c(peer);
    for (Security sec : {Security::Ssl, Security::Starttls}) {
        SCOPED_TRACE(static_cast<int>(sec));
        auto ok = c.connect(peer, user, sec, LoginSecret::password(user.password));
        ASSERT_TRUE(ok.ok()) << ok.error().text();
        // The session is ended before the next sign-in of the same user, since a POP3 server may
        // lock the mailbox for as long as a session lasts.
        EXPECT_TRUE(c.loop.run(ok->quit()).ok());

        auto wrong = c.connect(peer, user, sec, LoginSecret::password("not-the-password"));
        ASSERT_FALSE(wrong.ok());
        EXPECT_TRUE(wrong.error().is_refused_sign_in()) << wrong.error().text();
        ASSERT_NE(wrong.error().sign_in_refusal(), nullptr);
        EXPECT_EQ(wrong.error().sign_in_refusal()->code, "AUTH");  // Dovecot's "-ERR [AUTH] ..."
        // Error texts can end up on a screen or in a log, so the secret must not be quoted in
        // them.
        EXPECT_EQ(wrong.error().text().find("not-the-password"), std::string::npos);

        auto token = c.connect(peer, user, sec, LoginSecret::access_token(peer.grant_token(user)));
        ASSERT_TRUE(token.ok()) << token.error().text();
        EXPECT_TRUE(c.loop.run(token->quit()).ok());

        auto bad_token = c.connect(peer, user, sec, LoginSecret::access_token("refused-token"));
        ASSERT_FALSE(bad_token.ok());
        EXPECT_TRUE(bad_token.error().is_refused_sign_in()) << bad_token.error().text();
        EXPECT_NE(bad_token.error().sign_in_refusal(), nullptr);
        EXPECT_EQ(bad_token.error().text().find("refused-token"), std::string::npos);
    }
}

TEST(DovecotPop3, ListingRetrievalAndDeletionAfterQuit) {
    auto& peer = DovecotPeer::shared();
    auto user = peer.new_user("pop3mail");
    peer.save(user, "INBOX", message("first"));
    peer.save(user, "INBOX", message("second"));
    Client c(peer);

    auto s = c.connect(peer, user, Security::Ssl, LoginSecret::password(user.password));
    ASSERT_TRUE(s.ok()) << s.error().text();
    auto list = c.loop.run(s->uidl());
    ASSERT_TRUE(list.ok()) << list.error().text();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].number, 1u);
    EXPECT_NE((*list)[0].uid, (*list)[1].uid);
    auto raw = c.loop.run(s->retr(2));
    ASSERT_TRUE(raw.ok()) << raw.error().text();
    EXPECT_NE(raw->find("Subject: second\r\n"), std::string::npos);
    EXPECT_NE(raw->find("\r\n.leading dot\r\n"), std::string::npos);  // unstuffed
    ASSERT_TRUE(c.loop.run(s->dele(1)).ok());

    // Dropped without QUIT: the server keeps what DELE marked.
    { Pop3Session dropped = std::move(*s); }
    // The moved-to session was destroyed at the closing brace above, which ends the connection;
    // `s` is moved from and must not be used again. The count is still 2 because the deletion
    // marked by DELE was never committed.
    EXPECT_EQ(peer.mailbox_status(user, "INBOX").at("messages"), "2");

    // Message numbers belong to one session, so 1 names the first message again here. This time
    // QUIT follows DELE, and the count falls from 2 to 1.
    auto again = c.connect(peer, user, Security::Starttls, LoginSecret::password(user.password));
    ASSERT_TRUE(again.ok()) << again.error().text();
    ASSERT_TRUE(c.loop.run(again->dele(1)).ok());
    ASSERT_TRUE(c.loop.run(again->quit()).ok());
    EXPECT_EQ(peer.mailbox_status(user, "INBOX").at("messages"), "1");
}

}  // namespace
}  // namespace velta::pop3
