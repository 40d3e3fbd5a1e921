// The blocked-sender sweep against a real Dovecot: exactly the blocked
// senders' mail leaves INBOX for Junk and the cache, and a server that
// offers neither MOVE nor UIDPLUS is never sent an EXPUNGE.
#include <gtest/gtest.h>

#include "commands/email_sweep_commands.h"
#include "mail_harness.h"
#include "storage/db/mail_cache_writes.h"
#include "support/dovecot_fixture.h"

namespace velta::commands {
namespace {

using namespace testing;

// Ties the harness to a real server with a new user per instance. It holds the peer by reference,
// so the peer must outlive it, and the deliveries keep server and cache in step.
struct SweepHarness : MailHarness {
    test::DovecotPeer& peer;
    test::DovecotUser user;

    explicit SweepHarness(test::DovecotPeer& p) : peer(p), user(p.new_user("sweep")) {
        // Makes the client accept the certificate of the peer's own CA.
        env.tls.anchors = *tls::TrustAnchors::from_pem(peer.ca_pem());
        // The captured password lives in the closure stored in env.credentials, not in the
        // coroutine's frame, so that closure must stay in place while a login runs.
        env.credentials = [pw = user.password](Account) -> Task<Result<LoginSecret>> {
            co_return LoginSecret::password(pw);
        };
        Account a = account(peer.imaps_port());
        a.email = user.name;
        EXPECT_TRUE(storage::db_upsert_account(*db, a).ok());
        EXPECT_TRUE(storage::db_set_cached_folders(*db, "acc", {Folder{"INBOX", "Inbox", 0, 0, FolderRole::Inbox, true},
                                                                Folder{"Junk", "Junk", 0, 0, FolderRole::Spam, true}})
                        .ok());
    }
    // Saves a message on the server, then takes the last UID of the search as the new one, since
    // IMAP hands out rising UIDs within a folder. The cache row gets the same UID.
    std::uint32_t deliver(const std::string& from, const std::string& id) {
        peer.save(user, "INBOX",
                  "From: " + from + "\r\nTo: " + user.name + "\r\nSubject: s\r\nMessage-ID: " + id + "\r\n\r\nbody\r\n");
        const std::uint32_t uid = peer.search_uids(user, "INBOX").back();
        cache("INBOX", uid, id);
        return uid;
    }
};

TEST(SweepBlockedDovecot, MovesExactlyTheBlockedSendersMail) {
    struct Case {
        const char* name;
        std::string capability;  // empty: Dovecot's own, with MOVE
        bool expunges;
    } cases[] = {
        {"MOVE", "", false},
        {"neither MOVE nor UIDPLUS", "IMAP4rev1 LITERAL+ SASL-IR IDLE SPECIAL-USE", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A server of its own is started only when the row needs a special capability list;
        // otherwise the shared one serves. It is declared before the harness, so it is destroyed
        // after it.
        auto own = c.capability.empty() ? nullptr : test::DovecotPeer::start({c.capability, "localhost", true});
        test::DovecotPeer& peer = own ? *own : test::DovecotPeer::shared();
        SweepHarness h(peer);
        const auto kept = h.deliver("friend@example.test", "<keep@test>");
        const auto spam = h.deliver("Offers <deals@mail.shop.test>", "<spam@test>");
        const auto person = h.deliver("Blocked@Example.Test", "<person@test>");

        auto r = h.run(sweep_blocked_body(h.env, {"shop.test", "<blocked@example.test>"}));
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(*r, 2u);
        EXPECT_EQ(h.peer.search_uids(h.user, "Junk").size(), 2u);
        EXPECT_TRUE(h.cached("INBOX", kept));
        EXPECT_FALSE(h.cached("INBOX", spam));
        EXPECT_FALSE(h.cached("INBOX", person));
        // What stays in INBOX and shows: only the unblocked mail.
        EXPECT_EQ(h.peer.search_uids(h.user, "INBOX", "undeleted"), std::vector<std::uint32_t>{kept});
        if (own) {
            const std::string sent = own->rawlog_input(h.user);
            EXPECT_NE(sent.find("UID COPY"), std::string::npos) << sent;
            // Searches for the bare word, so UID EXPUNGE would be caught as well.
            EXPECT_EQ(sent.find("EXPUNGE"), std::string::npos) << sent;
        }
        EXPECT_EQ(h.inbox_events, std::vector<std::string>{"acc"});
    }
}

}  // namespace
}  // namespace velta::commands
