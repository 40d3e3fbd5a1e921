// A POP3 account's first download reaches the address book as an IMAP
// account's first page does: the inbox fetch that brings its first mails
// into the store asks for one recompute, and the later downloads leave the
// address book to the background task. Against Dovecot's POP3.
#include <gtest/gtest.h>

#include "commands/email_page_commands.h"
#include "dovecot_harness.h"
#include "mail/pop3_sync/pop3_account_lock.h"

namespace velta::commands {
namespace {

using namespace std::chrono_literals;
using namespace testing;

struct Pop3Inbox : DovecotMailHarness {
    Pop3Inbox() : DovecotMailHarness("popbook") {
        Account a = account(peer.pop3s_port(), IncomingProtocol::Pop3);
        a.email = user.name;
        EXPECT_TRUE(storage::db_upsert_account(*db, a).ok());
        env.first_mail_cached = [this](const std::string& id) { asked.push_back(id); };
        // Due now, whatever an earlier case of this process left for the id.
        pop3::pop3_set_last_sync("acc", clock.steady_now() - 1h);
    }
    void save(int n) {
        peer.save(user, "INBOX",
                  "From: Radia Zolner <radia@example.test>\r\nTo: " + user.name + "\r\nSubject: note " +
                      std::to_string(n) + "\r\nMessage-ID: <pop" + std::to_string(n) +
                      "@test>\r\nDate: 14 Nov 2023 10:0" + std::to_string(n) + ":00 +0000\r\n\r\nbody\r\n");
    }
    std::size_t inbox() {
        auto r = run(fetch_emails_body(env, "acc", "INBOX", 0));
        EXPECT_TRUE(r.ok()) << r.error().text();
        return r.ok() ? r->size() : 0;
    }
    std::vector<std::string> asked;
};

TEST(Pop3FirstImportContacts, TheDownloadThatBringsTheFirstMailsAsksOnce) {
    Pop3Inbox h;
    ASSERT_EQ(h.inbox(), 0u);
    EXPECT_TRUE(h.asked.empty()) << "an empty mailbox brought no mail";

    h.save(1);
    h.save(2);
    h.clock.advance(2min);
    ASSERT_EQ(h.inbox(), 2u);
    EXPECT_EQ(h.asked, std::vector<std::string>{"acc"}) << "the first mails gave no recompute";

    // The next download, and a fetch that downloads nothing, leave it to the task.
    h.save(3);
    h.clock.advance(2min);
    ASSERT_EQ(h.inbox(), 3u);
    ASSERT_EQ(h.inbox(), 3u);
    EXPECT_EQ(h.asked, std::vector<std::string>{"acc"});
}

}  // namespace
}  // namespace velta::commands
