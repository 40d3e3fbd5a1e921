// IDLE and the small mailbox commands against a real Dovecot: what ends a
// wait, that the folder stays selected after DONE, and folders created with
// a special use and subscribed, as the server itself reports them.
#include <gtest/gtest.h>

#include "core/cancel_token.h"
#include "core/ui_language.h"
#include "mail/imap/connect.h"
#include "mail/imap/idle.h"
#include "mail/imap/list_folders.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"
#include "support/dovecot_fixture.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"

namespace velta::imap {
namespace {

using namespace std::chrono_literals;
using test::DovecotPeer;
using test::DovecotUser;

// Lines end in CRLF and the empty one closes the headers, so only the subject differs between two
// messages.
std::string message(const std::string& subject) {
    return "From: a@test.local\r\nTo: b@test.local\r\nSubject: " + subject +
           "\r\nDate: Mon, 7 Feb 2022 10:00:00 +0000\r\n\r\nbody\r\n";
}

// One logged-in connection with the loop and clock that drive it. ctx keeps a pointer to clock,
// and members are destroyed in reverse order, so s goes first, while ctx, clock and loop still
// exist.
struct Session {
    test::IoLoop loop;
    test::ManualClock clock;
    tls::ConnectionContext ctx;
    std::unique_ptr<ImapSession> s;

    Session(DovecotPeer& peer, const DovecotUser& u) {
        set_ui_language(UiLanguage::English);
        ctx.clock = &clock;
        ctx.anchors = *tls::TrustAnchors::from_pem(peer.ca_pem());
        ctx.pins = std::make_shared<tls::MemoryPinStore>();
        Account a;
        a.id = "acc-" + u.name;
        a.email = u.name;
        a.imap_host = "localhost";
        a.imap_port = peer.imaps_port();
        a.imap_security = Security::Ssl;
        auto r = loop.run(imap_connect(ctx, a, LoginSecret::password(u.password)));
        // Throwing here means the destructor never runs for a failed login, so it can rely on s
        // being set.
        if (!r.ok()) throw std::runtime_error(r.error().text());
        s = std::move(*r);
    }
    // Runs before any member is destroyed, so the logout still has its loop, and it also runs when
    // an ASSERT leaves the test early.
    ~Session() { loop.run(imap_logout(*s)); }
};

TEST(DovecotIdle, NewMailLimitAndInterruptionEndTheWaitAndTheFolderStaysSelected) {
    auto& peer = DovecotPeer::shared();
    auto user = peer.new_user("idle");
    // Saved before the SELECT, so the mailbox already holds one message and the delivery during
    // IDLE is a change to it.
    peer.save(user, "INBOX", message("first"));
    Session c(peer, user);
    ASSERT_TRUE(c.loop.run(imap_select(*c.s, MailboxName::wire("INBOX"))).ok());

    enum class Trigger { Delivery, Limit, Interrupt };
    const struct {
        Trigger trigger;
        IdleWake wake;
    } cases[] = {{Trigger::Delivery, IdleWake::NewData},
                 {Trigger::Limit, IdleWake::LimitReached},
                 {Trigger::Interrupt, IdleWake::Interrupted}};
    // The three rounds share one session, so each later round also shows that the DONE before it
    // left the connection fit for another IDLE. Delivery comes first, so the searches compare two
    // messages in every round.
    for (const auto& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.trigger));
        auto idle = c.loop.run(imap_idle_start(*c.s, c.clock));
        ASSERT_TRUE(idle.ok()) << idle.error().text();
        // Delivered after IDLE began: the server tells it unasked.
        if (k.trigger == Trigger::Delivery) peer.save(user, "INBOX", message("second"));
        CancelToken interrupt;
        std::optional<Result<IdleWake>> woke;
        // Started rather than run to its end, because the test itself must cause the wake-up while
        // the wait is pending. The 29 minutes are on the manual clock and cost no real time.
        c.loop.start(imap_idle_wait(**idle, c.clock, 29min, interrupt), woke);
        if (k.trigger != Trigger::Delivery) {
            // The wait must be registered with the clock before time moves. Advanced too early, a
            // limit counted from the new time would fall at minute 58, not 29, and the round would
            // hang.
            ASSERT_TRUE(c.loop.turn_until([&] { return c.clock.pending_waits() > 0; }));
            EXPECT_FALSE(woke) << "the wait ended on its own";
            // Advances by exactly the limit, so reaching it must be enough. The interrupt round
            // leaves the clock alone, which rules out the limit as the cause.
            if (k.trigger == Trigger::Limit) c.clock.advance(29min);
            else interrupt.cancel();
        }
        ASSERT_TRUE(c.loop.turn_until([&] { return woke.has_value(); }));
        ASSERT_TRUE(woke->ok()) << woke->error().text();
        EXPECT_EQ(**woke, k.wake);
        if (k.trigger == Trigger::Delivery) {
            bool exists = false;
            for (const auto& r : (*idle)->data) exists = exists || r.kind == Response::Kind::Exists;
            EXPECT_TRUE(exists) << "the EXISTS that ended the wait is handed over";
        }
        // Takes over the idle handle, so its collected data has to be checked before this call.
        auto done = c.loop.run(imap_idle_done(std::move(*idle), c.clock));
        ASSERT_TRUE(done.ok()) << done.error().text();
        // Still selected: a search needs no new SELECT.
        Command all("UID SEARCH");
        all.keyword("ALL");
        auto uids = c.loop.run(imap_uid_search(*c.s, all));
        ASSERT_TRUE(uids.ok()) << uids.error().text();
        // The expected UIDs come from the server's side, not from numbers assumed here.
        EXPECT_EQ(*uids, peer.search_uids(user, "INBOX"));
    }
}

TEST(DovecotMailboxes, CreatedWithAUseAndSubscribedAsTheServerReportsIt) {
    auto& peer = DovecotPeer::shared();
    auto user = peer.new_user("create");
    Session c(peer, user);
    // The escaped literal is \Archive with a single backslash, the form of a special-use
    // attribute.
    auto created = c.loop.run(imap_create(*c.s, MailboxName::wire("Kept"), std::string("\\Archive")));
    ASSERT_TRUE(created.ok()) << created.error().text();
    ASSERT_TRUE(c.loop.run(imap_subscribe(*c.s, MailboxName::wire("Kept"))).ok());
    // With -s doveadm lists only subscribed mailboxes, so a folder that was merely created would
    // not appear.
    const std::string listed = peer.doveadm({"mailbox", "list", "-s", "-u", user.name});
    EXPECT_NE(listed.find("Kept"), std::string::npos) << listed;
    auto folders = c.loop.run(imap_list_folders_on(*c.s));
    ASSERT_TRUE(folders.ok()) << folders.error().text();
    bool found = false;
    for (const auto& f : *folders) found = found || f.name == "Kept";
    EXPECT_TRUE(found);

    // A second CREATE of the same name is the server's refusal; an unknown use never leaves the client.
    auto again = c.loop.run(imap_create(*c.s, MailboxName::wire("Kept")));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().reason(), SessionReason::CommandRefused) << again.error().text();
    auto unknown = c.loop.run(imap_create(*c.s, MailboxName::wire("Other"), std::string("\\Important")));
    ASSERT_FALSE(unknown.ok());
    // Listed without -s, so an unsubscribed "Other" would show up too.
    EXPECT_EQ(peer.doveadm({"mailbox", "list", "-u", user.name}).find("Other"), std::string::npos);
}

}  // namespace
}  // namespace velta::imap
