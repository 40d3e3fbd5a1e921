// The folder list against a real Dovecot: totals as doveadm counts them,
// unread counts without the automatic mail the message list hides, whether
// that mail is cached or not, and the seen flag of hidden cached mail kept
// in line when another client reads it.
#include <gtest/gtest.h>

#include "commands/email/mail_harness.h"
#include "commands/email_folder_commands.h"
#include "support/dovecot_fixture.h"

namespace velta::commands {
namespace {

using test::DovecotPeer;

std::string message(int n, const std::string& extra) {
    return "From: ann@test.local\r\nTo: me@test.local\r\nSubject: message " + std::to_string(n) +
           "\r\nMessage-ID: <fl" + std::to_string(n) + "@test.local>\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n" + extra +
           "\r\nhello\r\n";
}

TEST(FolderListOnDovecot, CountsWithoutHiddenMail) {
    auto& peer = DovecotPeer::shared();
    auto user = peer.new_user("folders");
    for (int n = 1; n <= 3; ++n) peer.save(user, "INBOX", message(n, ""));
    peer.save(user, "INBOX", message(4, "Auto-Submitted: auto-replied\r\n"));
    peer.save(user, "INBOX", message(5, ""), {"\\Seen"});
    peer.create_mailbox(user, "Work");
    peer.save(user, "Work", message(6, ""));
    peer.save(user, "Work",
              message(7, "MIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=disposition-notification; "
                         "boundary=b\r\n"));

    testing::MailHarness h;
    h.env.tls.anchors = *tls::TrustAnchors::from_pem(peer.ca_pem());
    h.env.credentials = [password = user.password](Account) -> Task<Result<LoginSecret>> {
        co_return LoginSecret::password(password);
    };
    Account a;
    a.id = "acc";
    a.email = user.name;
    a.imap_host = "localhost";
    a.imap_port = peer.imaps_port();
    a.imap_security = Security::Ssl;
    a.created_at = 1;
    ASSERT_TRUE(storage::db_upsert_account(*h.db, a).ok());

    auto unread_of = [&](const std::vector<Folder>& folders, const std::string& name) -> std::int64_t {
        for (const auto& f : folders)
            if (f.name == name) return f.unread;
        return -1;
    };
    auto check_totals = [&](const std::vector<Folder>& folders) {
        for (const auto& f : folders) {
            if (!f.selectable) continue;
            SCOPED_TRACE(f.name);
            EXPECT_EQ(std::to_string(f.total), peer.mailbox_status(user, f.name).at("messages"));
        }
    };

    {
        SCOPED_TRACE("nothing cached");
        auto r = h.run(fetch_folders_body(h.env, "acc"));
        ASSERT_TRUE(r.ok()) << r.error().text();
        ASSERT_EQ(peer.mailbox_status(user, "INBOX").at("unseen"), "4");
        EXPECT_EQ(unread_of(*r, "INBOX"), 3);
        EXPECT_EQ(unread_of(*r, "Work"), 1);
        check_totals(*r);
        auto stored = storage::db_get_cached_folders(*h.db, "acc");
        ASSERT_TRUE(stored.ok() && *stored);
        EXPECT_EQ(unread_of(**stored, "INBOX"), 4);  // as the server counts it
    }

    // The automatic reply is now cached, unseen, with its kind.
    const auto inbox_uids = peer.search_uids(user, "INBOX");
    ASSERT_EQ(inbox_uids.size(), 5u);
    const std::uint32_t reply_uid = inbox_uids[3];
    h.cache("INBOX", reply_uid, "<fl4@test.local>");
    h.sql("UPDATE emails_cache SET kind = 'autoreply', seen = 0 WHERE uid = " + std::to_string(reply_uid));
    {
        SCOPED_TRACE("hidden mail cached");
        auto r = h.run(fetch_folders_body(h.env, "acc"));
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(unread_of(*r, "INBOX"), 3);
        auto cached = h.run(cached_folders_body(h.env, "acc"));
        ASSERT_TRUE(cached.ok() && *cached);
        EXPECT_EQ(unread_of(**cached, "INBOX"), 3);
    }

    // Another client reads it: the cache follows, and the badge is no longer lowered for it.
    peer.doveadm({"flags", "add", "-u", user.name, "\\Seen", "mailbox", "INBOX", "uid", std::to_string(reply_uid)});
    {
        SCOPED_TRACE("hidden mail read elsewhere");
        auto r = h.run(fetch_folders_body(h.env, "acc"));
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(peer.mailbox_status(user, "INBOX").at("unseen"), "3");
        EXPECT_EQ(unread_of(*r, "INBOX"), 3);
        EXPECT_EQ(h.column("INBOX", reply_uid, "seen"), 1);
    }
}

}  // namespace
}  // namespace velta::commands
