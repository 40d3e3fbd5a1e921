// Read, flagged, answered and forwarded: the STORE each sends, the cache
// following only a server that accepted, the copies of one message in
// other folders (one STORE each, or none when Gmail keeps them as one) and
// POP3 accounts, whose flags live in the cache alone.
#include <gtest/gtest.h>

#include "commands/email_flag_commands.h"
#include "mail_harness.h"
#include "support/log_capture.h"

namespace velta::commands {
namespace {

using namespace testing;
using Step = Server::Step;

// Drives mark_flag_body and mark_replied_body against a scripted server, then compares the STORE
// that was sent with the cache column it should have changed. For IMAP the server's answer
// decides: the column moves after an OK and stays put after a NO. Copies are found through the
// Message-ID given to h.cache, and a shared gm_msgid makes them one message. This step expects the
// bare verb, so it fits any folder; where the exact text matters, commands_sent() checks it.
const Step kSelect{"SELECT", {"* 3 EXISTS", "$TAG OK [READ-WRITE] selected"}};

TEST(MailFlags, StoreSentAndCacheFollowing) {
    struct Case {
        const char* name;
        std::string command;  // "read", "flagged", "replied"
        // For "replied" this picks the mark: false adds \Answered and true adds $Forwarded. For
        // the other commands it picks +FLAGS or -FLAGS.
        bool value;
        std::string store_reply;
        std::string sent;
        std::string column;
        // An accepted change moves the column between 0 and 1. A refused one has the same number
        // twice, as in "unflag refused", which starts and ends at 1.
        int before, after;
    } cases[] = {
        {"read", "read", true, "OK done", "UID STORE 7 +FLAGS (\\Seen)", "seen", 0, 1},
        {"unread", "read", false, "OK done", "UID STORE 7 -FLAGS (\\Seen)", "seen", 1, 0},
        {"flag", "flagged", true, "OK done", "UID STORE 7 +FLAGS (\\Flagged)", "flagged", 0, 1},
        {"unflag refused", "flagged", false, "NO not allowed", "UID STORE 7 -FLAGS (\\Flagged)", "flagged", 1, 1},
        {"answered", "replied", false, "OK done", "UID STORE 7 +FLAGS (\\Answered)", "answered", 0, 1},
        {"forwarded", "replied", true, "OK done", "UID STORE 7 +FLAGS ($Forwarded)", "forwarded", 0, 1},
        {"forwarded refused", "replied", true, "NO quota", "UID STORE 7 +FLAGS ($Forwarded)", "forwarded", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        // rfind with position 0 is a prefix test, so "NO quota" counts as refused and "OK done"
        // does not.
        const bool refused = c.store_reply.rfind("NO", 0) == 0;
        s.on("LOGIN", {"$TAG OK in"}).on(kSelect.expect, kSelect.reply).on("UID STORE", {"$TAG " + c.store_reply});
        if (!refused) s.on("LOGOUT", {"$TAG OK bye"});
        h.account(s.port());
        h.cache("INBOX", 7);
        // No WHERE is needed, as the cache holds a single row here. Setting the starting value
        // makes "unread" begin at 1, so its change to 0 can be seen.
        h.sql("UPDATE emails_cache SET " + c.column + " = " + std::to_string(c.before));
        const MessageRef msg{"acc", "INBOX", 7};
        Result<Unit> r = c.command == "replied" ? h.run(mark_replied_body(h.env, msg, c.value))
                         : c.command == "read"  ? h.run(mark_flag_body(h.env, msg, "seen", c.value))
                                                : h.run(mark_flag_body(h.env, msg, "flagged", c.value));
        EXPECT_EQ(r.ok(), !refused);
        if (refused) {
            EXPECT_EQ(r.error().text().rfind("IMAP: ", 0), 0u) << r.error().text();
        }
        // LOGIN and LOGOUT are not part of this list. Comparing the whole vector also rules out a
        // second STORE.
        EXPECT_EQ(commands_sent(s), (std::vector<std::string>{"SELECT \"INBOX\"", c.sent}));
        EXPECT_EQ(h.column("INBOX", 7, c.column), c.after);
        // An IMAP flag change announces nothing here, unlike the POP3 case below.
        EXPECT_TRUE(h.inbox_events.empty());
    }
}

TEST(MailFlags, CopiesInOtherFolders) {
    // The same message in INBOX, Work and Later. Without a shared Gmail id
    // each copy gets its own session; a refused copy is logged and keeps
    // its old value while the others follow.
    auto& logs = test::LogCapture::get();
    // Taken before the body runs, so the search at the end sees this test's log lines and not
    // earlier ones.
    const auto mark = logs.mark();
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.accept_many();
    for (const char* folder : {"INBOX", "Work", "Later"}) {
        s.on("LOGIN", {"$TAG OK in"}).on("SELECT \"" + std::string(folder) + "\"", kSelect.reply);
        if (std::string(folder) == "Work") {
            s.on("UID STORE", {"$TAG NO copy is read-only"});
        } else {
            s.on("UID STORE", {"$TAG OK done"}).on("LOGOUT", {"$TAG OK bye"});
        }
    }
    h.account(s.port());
    h.cache("INBOX", 7, "<same@test>");
    h.cache("Work", 3, "<same@test>");
    h.cache("Later", 9, "<same@test>");
    // A different Message-ID in the same folder: this row must keep its flag, so copies may not be
    // matched by folder.
    h.cache("INBOX", 8, "<other@test>");
    auto r = h.run(mark_flag_body(h.env, {"acc", "INBOX", 7}, "flagged", true));
    // The message that was asked for was stored, so the refusal for Work does not fail the
    // command.
    EXPECT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(s.connections(), 3u);
    EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
    EXPECT_EQ(h.column("INBOX", 7, "flagged"), 1);
    EXPECT_EQ(h.column("Work", 3, "flagged"), 0);
    EXPECT_EQ(h.column("Later", 9, "flagged"), 1);
    EXPECT_EQ(h.column("INBOX", 8, "flagged"), 0);
    // The log names the copy as folder/UID, here Work/3, followed by the server error.
    EXPECT_NE(logs.since(mark).find("drapeau non posé sur la copie Work/3 : IMAP: "), std::string::npos);
}

TEST(MailFlags, GmailCopiesAreOneMessage) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.accept_many();
    s.on("LOGIN", {"$TAG OK in"}).on(kSelect.expect, kSelect.reply).on("UID STORE", {"$TAG OK"}).on("LOGOUT", {"$TAG OK"});
    h.account(s.port());
    h.cache("INBOX", 7, "<g@test>");
    h.cache("[Gmail]/All Mail", 70, "<g@test>");
    // Without a WHERE both rows get the same id, which marks them as one Gmail message.
    h.sql("UPDATE emails_cache SET gm_msgid = '1234567890'");
    auto r = h.run(mark_flag_body(h.env, {"acc", "INBOX", 7}, "seen", true));
    EXPECT_TRUE(r.ok()) << r.error().text();
    // One session with one STORE, yet both rows below must read 1.
    EXPECT_EQ(s.connections(), 1u);
    EXPECT_EQ(h.column("INBOX", 7, "seen"), 1);
    EXPECT_EQ(h.column("[Gmail]/All Mail", 70, "seen"), 1);
}

TEST(MailFlags, Pop3FlagsStayLocal) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    h.account(s.port(), IncomingProtocol::Pop3);
    h.cache("INBOX", 2);
    EXPECT_TRUE(h.run(mark_flag_body(h.env, {"acc", "INBOX", 2}, "seen", true)).ok());
    EXPECT_TRUE(h.run(mark_flag_body(h.env, {"acc", "INBOX", 2}, "flagged", true)).ok());
    // One event for each of the two flag changes, both naming the account.
    EXPECT_EQ(h.inbox_events, (std::vector<std::string>{"acc", "acc"}));
    EXPECT_TRUE(h.run(mark_replied_body(h.env, {"acc", "INBOX", 2}, true)).ok());
    EXPECT_EQ(h.inbox_events.size(), 2u) << "a reply mark announces nothing";
    EXPECT_EQ(h.column("INBOX", 2, "seen"), 1);
    EXPECT_EQ(h.column("INBOX", 2, "flagged"), 1);
    EXPECT_EQ(h.column("INBOX", 2, "forwarded"), 1);
    h.loop.turn();
    EXPECT_FALSE(s.connected());
}

}  // namespace
}  // namespace velta::commands
