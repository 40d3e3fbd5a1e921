// The client against a real Dovecot: sign-in in every form, certificate
// checks and pins, the listing with its counts, flags, moves and the Sent
// copy, each checked through doveadm rather than our own client.
#include <gtest/gtest.h>

#include "core/ui_language.h"
#include "mail/imap/connect.h"
#include "mail/imap/list_folders.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/move_message.h"
#include "mail/imap/sent_copy.h"
#include "mail/imap/store_flags.h"
#include "support/dovecot_fixture.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"

namespace velta::imap {
namespace {

using test::DovecotPeer;
using test::DovecotUser;

// Builds a whole message with CRLF line ends and an empty line before the body. The caller passes
// the Message-ID with its angle brackets, so message("in0", "<i0@x>") has the subject in0 and the
// body "body of in0".
std::string message(const std::string& subject, const std::string& id) {
    return "From: a@test.local\r\nTo: b@test.local\r\nSubject: " + subject + "\r\nMessage-ID: " + id +
           "\r\nDate: Mon, 7 Feb 2022 10:00:00 +0000\r\n\r\nbody of " + subject + "\r\n";
}

// Ties one event loop, one clock and one TLS context to a peer. ctx holds a plain pointer to the
// clock beside it, so a Client has to stay where it was built for as long as ctx is in use.
struct Client {
    test::IoLoop loop;
    test::ManualClock clock;  // never moved: real peers answer in time
    tls::ConnectionContext ctx;
    // Shared with ctx.pins, so a test can read here what a connect has pinned.
    std::shared_ptr<tls::MemoryPinStore> pins = std::make_shared<tls::MemoryPinStore>();

    // The tests compare error texts word for word, hence the fixed language. The anchors come from
    // this peer's CA, which ties a Client to the peer it was built from.
    explicit Client(DovecotPeer& peer) {
        set_ui_language(UiLanguage::English);
        ctx.clock = &clock;
        ctx.anchors = *tls::TrustAnchors::from_pem(peer.ca_pem());
        ctx.pins = pins;
    }
    // The port follows the security mode: Starttls takes the plain IMAP port, anything else the
    // TLS one. The id and "localhost" both end up in the pin key that the certificate test spells
    // out.
    static Account account(DovecotPeer& peer, const DovecotUser& u, Security sec = Security::Ssl) {
        Account a;
        a.id = "acc-" + u.name;
        a.email = u.name;
        a.imap_host = "localhost";
        a.imap_port = sec == Security::Starttls ? peer.imap_port() : peer.imaps_port();
        a.imap_security = sec;
        return a;
    }
    // Blocks until the connect task has ended. It can be called again and again on one Client, and
    // the sessions then share the clock and the pin store.
    Result<std::unique_ptr<ImapSession>> connect(const Account& a, const LoginSecret& s) {
        return loop.run(imap_connect(ctx, a, s));
    }
};

TEST(DovecotSignIn, PasswordOverTlsAndStartTlsAndXoauth2) {
    auto& peer = DovecotPeer::shared();
    auto user = peer.new_user("signin");
    Client c(peer);
    for (Security sec : {Security::Ssl, Security::Starttls}) {
        auto r = c.connect(Client::account(peer, user, sec), LoginSecret::password(user.password));
        ASSERT_TRUE(r.ok()) << r.error().text();
        // A NOOP proves that the session still takes commands after its sign-in, which a
        // successful connect alone would not show.
        auto noop = c.loop.run(imap_noop(**r));
        EXPECT_TRUE(noop.ok());
        c.loop.run(imap_logout(**r));
    }
    const auto token = peer.grant_token(user);
    Account oauth = Client::account(peer, user);
    // The secret's kind and the account's auth_method go together: the access token is used with
    // an account set to Oauth.
    oauth.auth_method = AuthMethod::Oauth;
    auto ok = c.connect(oauth, LoginSecret::access_token(token));
    ASSERT_TRUE(ok.ok()) << ok.error().text();

    // The account and the token stay as they were in the sign-in that just worked, so the refusal
    // can only come from the revocation on the server's side.
    peer.introspection().revoke(token);
    auto refused = c.connect(oauth, LoginSecret::access_token(token));
    ASSERT_FALSE(refused.ok());
    // A result of 0 from rfind with position 0 means the text starts with this prefix. What
    // follows is the server's own JSON, so its status is looked for separately.
    EXPECT_EQ(refused.error().text().rfind("IMAP: XOAUTH2 refused by the server: {", 0), 0u) << refused.error().text();
    EXPECT_NE(refused.error().text().find("\"status\":\"401\""), std::string::npos) << refused.error().text();
    EXPECT_NE(refused.error().sign_in_refusal(), nullptr);
    EXPECT_TRUE(refused.error().is_refused_sign_in());

    auto wrong = c.connect(Client::account(peer, user), LoginSecret::password("wrong"));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().reason(), SessionReason::CommandRefused);
    ASSERT_NE(wrong.error().sign_in_refusal(), nullptr);
    EXPECT_EQ(wrong.error().sign_in_refusal()->code, "AUTHENTICATIONFAILED");
    EXPECT_TRUE(wrong.error().is_refused_sign_in());
    // The password doubles as the search word: an error text that repeated it would be caught
    // here.
    EXPECT_EQ(wrong.error().text().find("wrong"), std::string::npos);
}

TEST(DovecotSignIn, CertificatesAndPins) {
    // The self-signed leaf comes twice, and only allow_invalid differs. That flag alone therefore
    // decides between an error and a sign-in.
    struct Case {
        const char* leaf;
        bool allow_invalid;
        const char* error;  // none: signs in
    } cases[] = {
        {"other-name", false, "hostname mismatch"},
        {"self-signed", false, "self-signed"},
        {"expired", false, "expired"},
        {"self-signed", true, nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.leaf);
        // The leaf is chosen when the server starts and is swapped further down, so these rows run
        // on servers of their own and leave the shared one alone.
        auto peer = DovecotPeer::start(test::DovecotOptions{"", k.leaf, false});
        auto user = peer->new_user("cert");
        // A new Client per row means an empty pin store, which the counts of 1 and 0 entries below
        // depend on.
        Client c(*peer);
        Account a = Client::account(*peer, user);
        a.allow_invalid_certs = k.allow_invalid;
        auto r = c.connect(a, LoginSecret::password(user.password));
        if (!k.error) {
            ASSERT_TRUE(r.ok()) << r.error().text();
            // The first relaxed connect writes the pin itself. The key joins account id, host and
            // port, so the same host under another account or port has a pin of its own.
            ASSERT_EQ(c.pins->entries().size(), 1u);
            EXPECT_EQ(c.pins->entries().begin()->first, "tls_pin:" + a.id + ":localhost:" + std::to_string(a.imap_port));
            // Another key on the same host and port is refused, with its fingerprint shown.
            peer->set_leaf("other-name");
            // allow_invalid_certs is still set, so it is the pinned key that refuses this connect,
            // not the certificate's name.
            auto changed = c.connect(a, LoginSecret::password(user.password));
            ASSERT_FALSE(changed.ok());
            EXPECT_EQ(changed.error().kind(), AppError::Kind::Tls);
            EXPECT_NE(changed.error().text().find("certificate changed"), std::string::npos) << changed.error().text();
            EXPECT_NE(changed.error().text().find("new fingerprint sha256:"), std::string::npos);
            // An OAuth account never takes the relaxed road.
            a.auth_method = AuthMethod::Oauth;
            // The flag and the pin are both still there. Changing auth_method is enough to turn
            // the expected text from the pin's into that of ordinary verification.
            auto oauth = c.connect(a, LoginSecret::access_token(peer->grant_token(user)));
            ASSERT_FALSE(oauth.ok());
            EXPECT_NE(oauth.error().text().find("certificate verify failed"), std::string::npos) << oauth.error().text();
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), AppError::Kind::Tls);
        EXPECT_NE(r.error().text().find("certificate"), std::string::npos) << r.error().text();
        EXPECT_NE(r.error().text().find(k.error), std::string::npos) << r.error().text();
        // A refused certificate must leave no pin behind.
        EXPECT_TRUE(c.pins->entries().empty());
    }
}

TEST(DovecotFolders, ListingMatchesTheServersCounts) {
    auto& peer = DovecotPeer::shared();
    auto user = peer.new_user("list");
    peer.create_mailbox(user, "Projects/2024/Q1");
    peer.create_mailbox(user, "Projects/Old");
    // The first two of the five are saved as read: in0 and in1 carry \Seen, in2 to in4 do not.
    for (int i = 0; i < 5; ++i) peer.save(user, "INBOX", message("in" + std::to_string(i), "<i" + std::to_string(i) + "@x>"), i < 2 ? std::vector<std::string>{"\\Seen"} : std::vector<std::string>{});
    peer.save(user, "Projects/2024/Q1", message("q", "<q@x>"));
    // This one arrives by delivery and not by a save, and it raises INBOX to six messages, four of
    // them unread.
    peer.lmtp_deliver(user, message("lmtp", "<l@x>"));
    Client c(peer);
    auto r = c.loop.run(imap_list_folders(c.ctx, Client::account(peer, user), LoginSecret::password(user.password)));
    ASSERT_TRUE(r.ok()) << r.error().text();
    std::vector<std::string> names;
    for (const auto& f : *r) {
        names.push_back(f.name);
        // A folder that cannot be opened has no counts of its own, and the sum checks both fields
        // at once.
        if (!f.selectable) {
            EXPECT_EQ(f.unread + f.total, 0u);
            continue;
        }
        // doveadm's values come as strings, so our numbers are turned into text before they are
        // compared.
        auto st = peer.mailbox_status(user, f.name);
        EXPECT_EQ(std::to_string(f.total), st["messages"]) << f.name;
        EXPECT_EQ(std::to_string(f.unread), st["unseen"]) << f.name;
    }
    // Six standard folders and the two created ones make eight. The check has to stop the test,
    // because the next line takes six names from the start without looking at the size.
    ASSERT_GE(names.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
              (std::vector<std::string>{"INBOX", "Sent", "Drafts", "Archive", "Junk", "Trash"}));
    EXPECT_EQ(r->front().unread, 4u);  // three unseen saved, one delivered
    EXPECT_EQ(r->front().total, 6u);
    bool q1 = false;
    // Stays false when the folder is not listed at all, so one check covers its presence, its last
    // path part as display name, and its count.
    for (const auto& f : *r)
        if (f.name == "Projects/2024/Q1") q1 = f.display_name == "Q1" && f.total == 1;
    EXPECT_TRUE(q1);
}

// Dovecot answers an extended LIST with the special-use attributes only when
// they are among the return options.
TEST(DovecotFolders, SpecialUseMarksSurviveTheListingWithCounts) {
    // The special-use marks are part of the server's configuration, so this test starts its own
    // server.
    test::DovecotOptions options;
    options.special_use = {{"Old", "\\Archive"}, {"Gesendet", "\\Sent"}};
    auto peer = DovecotPeer::start(options);
    auto user = peer->new_user("special");
    // One message in "Old" and none in "Archive" show that the counts reach the right one of two
    // folders with the same role.
    peer->save(user, "Old", message("kept", "<k@x>"));
    Client c(*peer);
    auto r = c.loop.run(imap_list_folders(c.ctx, Client::account(*peer, user), LoginSecret::password(user.password)));
    ASSERT_TRUE(r.ok()) << r.error().text();
    std::vector<std::tuple<std::string, FolderRole, std::string, std::uint32_t>> got;
    // Comparing the whole list also catches a wrong order and a folder too many. The expected
    // display names are French although Client sets the language to English.
    for (const auto& f : *r) got.emplace_back(f.name, f.role, f.display_name, f.total);
    using T = std::tuple<std::string, FolderRole, std::string, std::uint32_t>;
    // Both marked archives first, in the server's order; only \Archive gives
    // a role here, so "Gesendet" stays among the other folders.
    EXPECT_EQ(got, (std::vector<T>{T{"INBOX", FolderRole::Inbox, "Boîte de réception", 0},
                                   T{"Sent", FolderRole::Sent, "Envoyés", 0},
                                   T{"Drafts", FolderRole::Drafts, "Brouillons", 0},
                                   T{"Old", FolderRole::Archive, "Archives", 1},
                                   T{"Archive", FolderRole::Archive, "Archives", 0},
                                   T{"Junk", FolderRole::Spam, "Spam", 0},
                                   T{"Trash", FolderRole::Trash, "Corbeille", 0},
                                   T{"Gesendet", FolderRole::Other, "Gesendet", 0}}));
}

TEST(DovecotChanges, FlagsMovesAndTheSentCopy) {
    auto& peer = DovecotPeer::shared();
    auto user = peer.new_user("change");
    peer.save(user, "INBOX", message("one", "<one@x>"));
    peer.save(user, "INBOX", message("two", "<two@x>"));
    auto uids = peer.search_uids(user, "INBOX");
    // uids[0] is "one" and uids[1] is "two"; the size is checked before either is used.
    ASSERT_EQ(uids.size(), 2u);
    Client c(peer);
    const Account a = Client::account(peer, user);
    const auto secret = LoginSecret::password(user.password);

    // The last argument adds the flags when true and removes them when false. Both directions must
    // leave the message's other flags alone: after $Forwarded goes, \Flagged remains.
    ASSERT_TRUE(c.loop.run(imap_store_flags(c.ctx, a, secret, "INBOX", uids[0], "\\Flagged $Forwarded", true)).ok());
    EXPECT_EQ(peer.flags_of(user, "INBOX", uids[0]), "\\Flagged $Forwarded");
    ASSERT_TRUE(c.loop.run(imap_store_flags(c.ctx, a, secret, "INBOX", uids[0], "$Forwarded", false)).ok());
    EXPECT_EQ(peer.flags_of(user, "INBOX", uids[0]), "\\Flagged");
    // A folder that does not exist must come back as an error, not pass as a change of nothing.
    auto missing = c.loop.run(imap_store_flags(c.ctx, a, secret, "Nope", uids[0], "\\Seen", true));
    EXPECT_FALSE(missing.ok());

    auto session = std::move(*c.connect(a, secret));
    // The move works on an open session and names no source folder. A UID has a meaning only
    // inside the selected mailbox, so the SELECT must come first.
    ASSERT_TRUE(c.loop.run(imap_select(*session, MailboxName::wire("INBOX"))).ok());
    ASSERT_TRUE(c.loop.run(imap_move_with_capabilities(*session, uids[1], "Archive")).ok());
    EXPECT_EQ(peer.search_uids(user, "INBOX"), std::vector<std::uint32_t>{uids[0]});
    // The message gets a new UID in Archive, so the messages are counted there and the old UID is
    // not looked for.
    EXPECT_EQ(peer.search_uids(user, "Archive").size(), 1u);

    // The Message-ID in the headers is the one handed to both calls. The second call finds the
    // first copy by it, and Sent stays at one message.
    const std::string raw = message("sent", "<sent-1@x>");
    EXPECT_EQ(c.loop.run(imap_copy_to_sent(c.ctx, a, secret, "<sent-1@x>", raw)), SentCopyOutcome::Saved);
    EXPECT_EQ(c.loop.run(imap_copy_to_sent(c.ctx, a, secret, "<sent-1@x>", raw)), SentCopyOutcome::AlreadyPresent);
    EXPECT_EQ(peer.mailbox_status(user, "Sent")["messages"], "1");
    EXPECT_EQ(peer.flags_of(user, "Sent", peer.search_uids(user, "Sent").at(0)), "\\Seen");
}

TEST(DovecotChanges, MoveWithoutMoveOrUidplusLeavesNoExpunge) {
    // The capability list has neither MOVE nor UIDPLUS, which leaves the client with COPY and the
    // \Deleted flag.
    auto peer = DovecotPeer::start(test::DovecotOptions{"IMAP4rev1 LITERAL+ SASL-IR IDLE", "localhost", true});
    auto user = peer->new_user("nomove");
    // A bystander already marked \Deleted: a plain EXPUNGE would take it away together with the
    // moved message.
    peer->save(user, "INBOX", message("keep", "<k@x>"), {"\\Deleted"});
    peer->save(user, "INBOX", message("move", "<m@x>"));
    auto uids = peer->search_uids(user, "INBOX");
    Client c(*peer);
    auto session = std::move(*c.connect(Client::account(*peer, user), LoginSecret::password(user.password)));
    ASSERT_TRUE(c.loop.run(imap_select(*session, MailboxName::wire("INBOX"))).ok());
    ASSERT_TRUE(c.loop.run(imap_move_with_capabilities(*session, uids[1], "Trash")).ok());
    c.loop.run(imap_logout(*session));
    // The other \Deleted message is still there: nothing was expunged.
    EXPECT_EQ(peer->search_uids(user, "INBOX"), uids);
    // Without UIDPLUS the source stays in INBOX, marked for deletion, beside its copy in Trash.
    EXPECT_EQ(peer->flags_of(user, "INBOX", uids[1]), "\\Deleted");
    EXPECT_EQ(peer->search_uids(user, "Trash").size(), 1u);
    // The mailbox alone could not show a command that was tried and refused, so what the client
    // sent is read as well. The search is case-sensitive, and the user name "nomove" does not trip
    // the search for MOVE.
    const std::string log = peer->rawlog_input(user);
    EXPECT_NE(log.find("UID COPY"), std::string::npos) << log;
    EXPECT_EQ(log.find("EXPUNGE"), std::string::npos) << log;
    EXPECT_EQ(log.find("MOVE"), std::string::npos) << log;
}

}  // namespace
}  // namespace velta::imap
