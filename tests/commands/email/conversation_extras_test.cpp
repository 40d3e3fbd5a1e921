// The extras read before the reader answers: a server that stops talking at
// any step holds neither the reaction list nor the invitation status, the
// mails it did not deliver stay unexamined for a later pass, and the answer
// comes from what is stored.
#include <gtest/gtest.h>

#include "commands/conversation_extras.h"
#include "mail_harness.h"
#include "storage/db/mail_extras.h"

namespace velta::commands {
namespace {

using namespace testing;

// Pairs a scripted TLS server with a cache that holds one reaction mail, uid 7, whose body has not
// been read, and one reaction the user sent to the same target. A list answered from storage alone
// therefore has one entry, and a second appears only once the body has been fetched. The clock is
// moved by hand, so timeouts pass without real waiting.
struct ExtrasHarness : MailHarness {
    Server s{loop.executor(), Server::Mode::Tls};
    ExtrasHarness() {
        account(s.port());
        EmailSummary r;
        r.uid = 7;
        r.folder = "INBOX";
        r.message_id = "<reaction@test>";
        r.from_addr = "bob@test.local";
        r.in_reply_to = "<target@test>";
        r.kind = "reaction";
        r.received_at = 100;
        EXPECT_TRUE(storage::db_upsert_email_summary(*db, "acc", "INBOX", r).ok());
        // The target is stored here without angle brackets, while the mail above names it with
        // them. The tests ask in both forms, and both must find the same target.
        EXPECT_TRUE(storage::db_save_sent_reaction(*db, "acc", "target@test", {"\xF0\x9F\x91\x8D"}, 50).ok());
    }
    int extras_rows() {
        auto n = db->with_connection([](storage::Connection& c) {
            return c.query_row("SELECT count(*) FROM mail_extras", {}, [](const storage::Row& r) { return r.int64(0); });
        });
        // The -1 for a failed query cannot be mistaken for the expected counts of 0 and 1.
        return n.ok() ? static_cast<int>(*n) : -1;
    }
    // Runs `task`, moving the clock on while it waits on the network.
    template <class T>
    std::optional<T> run_with_clock(Task<T> task) {
        std::optional<T> slot;
        loop.start(std::move(task), slot);
        // Each round gives the loop a short turn and then moves the clock one second, so a task
        // has at most 70 simulated seconds. One still waiting after that comes back as an empty
        // optional, which the tests treat as unbounded.
        for (int i = 0; i < 70 && !slot; ++i) {
            loop.turn_until([&] { return slot.has_value(); }, 50);
            // The clock stands still once the task has finished, so a prompt answer sees no time
            // pass.
            if (!slot) clock.advance(std::chrono::seconds(1));
        }
        return slot;
    }
};

TEST(ConversationExtras, StalledServerIsBoundedAndNothingIsRecorded) {
    struct Case {
        const char* name;
        std::function<void(Server&)> script;
    } cases[] = {
        {"silent after SELECT", [](Server& s) {
             // The server neither replies nor closes, so the client gets no error to react to and
             // only its own time limit can end the wait.
             s.on("LOGIN", {"$TAG OK"}).on("SELECT \"INBOX\"", {}, Server::After::Silence);
         }},
        {"silent after FETCH", [](Server& s) {
             // Here the folder opens and the body has been requested, so the stall comes at the
             // last step before a mail could be recorded. Having asked for a body must not count
             // as having examined it.
             s.on("LOGIN", {"$TAG OK"})
                 .on("SELECT \"INBOX\"", {"$TAG OK [READ-WRITE] done"})
                 .on("UID FETCH 7 (UID FLAGS BODY.PEEK[])", {}, Server::After::Silence);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own server, store and clock, so nothing from one stall carries over
        // to the next.
        ExtrasHarness h;
        c.script(h.s);
        auto listed = h.run_with_clock(message_reactions_body(h.env, "acc", {"<target@test>"}));
        ASSERT_TRUE(listed.has_value()) << "the pass is bounded";
        ASSERT_TRUE(listed->ok()) << listed->error().text();
        ASSERT_EQ((*listed)->size(), 1u) << "answered from what is stored";
        // The one entry is the user's own stored reaction; the one from bob is missing because its
        // body never arrived.
        EXPECT_EQ((*listed)->at(0).from_addr, "me@test.local");
        EXPECT_EQ(h.extras_rows(), 0) << "the mail stays unexamined";
        // Still being listed here is what lets a later pass try the mail again.
        auto left = storage::db_list_unexamined_by_kind(*h.db, "acc", "reaction", std::nullopt, 30);
        ASSERT_TRUE(left.ok());
        EXPECT_EQ(left->size(), 1u);

        auto status = h.run_with_clock(calendar_status_body(h.env, "acc", "e@test", std::nullopt, std::nullopt));
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(status->ok());
    }
}

TEST(ConversationExtras, ReadBodiesAreRecordedWithoutMarkingThemRead) {
    ExtrasHarness h;
    // The server announces this text as an IMAP literal, whose byte count must be exact, so the
    // replies below take it from raw.size().
    const std::string raw =
        "From: bob@test.local\r\nMessage-ID: <reaction@test>\r\nIn-Reply-To: <target@test>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Disposition: reaction\r\n\r\n\xF0\x9F\x8E\x89\r\n--b--\r\n";
    h.s.on("LOGIN", {"$TAG OK"})
        .on("SELECT \"INBOX\"", {"$TAG OK [READ-WRITE] done"})
        .on("UID FETCH 7 (UID FLAGS BODY.PEEK[])",
            {"* 1 FETCH (UID 7 FLAGS () BODY[] {" + std::to_string(raw.size()) + "}\r\n" + raw + ")",
             // A body never asked for, under a UID of the cache: not recorded as that mail.
             "* 2 FETCH (UID 8 FLAGS () BODY[] {" + std::to_string(raw.size()) + "}\r\n" + raw + ")", "$TAG OK"})
        .on("LOGOUT", {"* BYE", "$TAG OK"});
    // Uid 8 needs a cached row; otherwise the unrequested body would have no mail to be recorded
    // under, and the count of one row would prove nothing.
    h.cache("INBOX", 8);
    auto listed = h.run_with_clock(message_reactions_body(h.env, "acc", {"target@test"}));
    ASSERT_TRUE(listed.has_value());
    ASSERT_TRUE(listed->ok()) << listed->error().text() << h.s.received_text();
    // One entry comes from storage and one from the body just fetched.
    ASSERT_EQ((*listed)->size(), 2u) << h.s.received_text();
    EXPECT_EQ(h.extras_rows(), 1);
    // The cached mail must stay unread, since reading its body was the client's doing and not the
    // user's.
    EXPECT_EQ(h.column("INBOX", 7, "seen"), 0);
    // Fetching RFC822 sets \Seen on the server, while BODY.PEEK[] returns the same text and leaves
    // the flags alone.
    EXPECT_EQ(h.s.received_text().find("RFC822"), std::string::npos);
}

}  // namespace
}  // namespace velta::commands
