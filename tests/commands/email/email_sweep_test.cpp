// Blocked senders: which entries are valid and what they match, and the
// sweep over every IMAP inbox: mail from a blocked sender moved to the
// spam folder, nothing without one, an account that cannot sign in
// skipped, POP3 accounts left alone.
#include <gtest/gtest.h>

#include "commands/email_sweep_commands.h"
#include "mail/imap/summary_fetch.h"
#include "mail_harness.h"
#include "mail/sorting/blocked_senders.h"
#include "support/log_capture.h"

namespace velta::commands {
namespace {

using namespace testing;

// First the clean-up of what a user types, then the matching on cleaned entries. A domain comes
// out with a leading "@", so both "example.com" and "@Example.com" give "@example.com", which sets
// it apart from a full address.
TEST(BlockedSenders, EntryRules) {
    struct Case {
        const char* text;
        // No value means that the text is refused as an entry.
        std::optional<std::string> entry;
    } cases[] = {
        {"  <Ann@Example.COM> ", "ann@example.com"},
        {"example.com", "@example.com"},
        {"@Example.com", "@example.com"},
        {"localhost", std::nullopt},
        {".example.com", std::nullopt},
        {"example.com.", std::nullopt},
        {"bad_domain.com", std::nullopt},
        {"ann@exämple.com", std::nullopt},
        {"a b@example.com", std::nullopt},
        {"a\"b@example.com", std::nullopt},
        {"a\\b@example.com", std::nullopt},
        {"a@b@example.com", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(search::normalize_blocked_entry(c.text), c.entry);
    }
    const std::vector<std::string> entries{"@spam.test", "ann@example.com"};
    struct Match {
        const char* sender;
        bool blocked;
    } matches[] = {
        {"x@spam.test", true},        {"x@mail.spam.test", true}, {"x@notspam.test", false},
        {"ANN@EXAMPLE.COM", true},    {"bob@example.com", false}, {"spam.test", false},
    };
    // A domain entry matches the domain itself and its subdomains, but only at a label border:
    // mail.spam.test is blocked by "@spam.test", notspam.test is not. A sender without "@" matches
    // nothing.
    for (const auto& m : matches) {
        SCOPED_TRACE(m.sender);
        EXPECT_EQ(search::is_sender_blocked(entries, m.sender), m.blocked);
    }
}

std::string envelope_line(std::uint32_t uid, const std::string& mailbox, const std::string& host) {
    return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " ENVELOPE (NIL \"s\" ((NIL NIL \"" +
           mailbox + "\" \"" + host + "\")) NIL NIL NIL NIL NIL NIL NIL))";
}

// Each row expects a sign-in and a SELECT, but the search and fetch are scripted only where
// something will move. Any further command in the other rows would count as unexpected. The
// invalid entry in the first row must not spoil the two valid ones beside it.
TEST(SweepBlocked, MovesBlockedMailToSpam) {
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        bool spam_folder;
        // Expected count; it also decides which commands are scripted and which cache rows must
        // disappear.
        std::uint64_t moved;
    } cases[] = {
        {"blocked domain and address", {"spam.test", "<Ann@Example.com>", "not valid"}, true, 2},
        {"no spam folder", {"spam.test"}, false, 0},
        {"nothing valid", {"nope"}, true, 0},
        {"empty list", {}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        s.on("LOGIN", {"$TAG OK"}).on("SELECT \"INBOX\"", {"* 3 EXISTS", "$TAG OK [READ-WRITE] done"});
        if (c.moved > 0) {
            s.on("UID SEARCH ALL", {"* SEARCH 1 2 3", "$TAG OK"});
            // The sender and the header fields the categories read, in one fetch.
            s.on("UID FETCH 3,2,1 (UID FLAGS ENVELOPE BODY.PEEK[HEADER.FIELDS (CONTENT-TYPE CONTENT-DISPOSITION "
                 "REFERENCES LIST-UNSUBSCRIBE LIST-ID PRECEDENCE AUTO-SUBMITTED X-MAILER X-CAMPAIGN X-CAMPAIGNID "
                 "X-MC-USER X-MAILCHIMP-CAMPAIGN X-SG-EID X-MAILGUN-TAG X-MAILIN-CAMPAIGN X-KLAVIYO X-HS-CAMPAIGN "
                 "X-MARKETING X-AUTOREPLY X-AUTORESPOND IMPORTANCE PRIORITY X-PRIORITY EXPIRES)])",
                 {envelope_line(3, "x", "mail.spam.test"), envelope_line(2, "bob", "example.com"),
                  envelope_line(1, "ann", "example.com"), "$TAG OK"});
            s.on("CAPABILITY", {"* CAPABILITY IMAP4rev1 MOVE", "$TAG OK"});
            s.on("UID MOVE 3 \"Junk\"", {"$TAG OK"}).on("UID MOVE 1 \"Junk\"", {"$TAG OK"});
        }
        s.on("LOGOUT", {"$TAG OK"});
        h.account(s.port());
        for (std::uint32_t uid : {1u, 2u, 3u}) h.cache("INBOX", uid);
        // Without this the cache knows no folder with the spam role, so there is no target and
        // nothing may be moved.
        if (c.spam_folder) {
            ASSERT_TRUE(storage::db_set_cached_folders(*h.db, "acc", {Folder{"Junk", "Spam", 0, 0, FolderRole::Spam, true}})
                            .ok());
        }
        auto r = h.run(sweep_blocked_body(h.env, c.entries));
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(*r, c.moved);
        // Zero steps left shows that every scripted command arrived; the next check shows that no
        // others did.
        EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
        EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
        // Two moved messages still make a single event, and a sweep that moves nothing makes none.
        EXPECT_EQ(h.inbox_events.size(), c.moved > 0 ? 1u : 0u);
        EXPECT_EQ(h.cached("INBOX", 1), c.moved == 0);
        EXPECT_TRUE(h.cached("INBOX", 2));
        EXPECT_EQ(h.cached("INBOX", 3), c.moved == 0);
    }
}

// The fallback for servers without MOVE. The original is removed for good only if UIDPLUS allows
// an expunge limited to its UID; otherwise it stays, marked \Deleted.
TEST(SweepBlocked, WithoutMoveTheMailIsCopiedAndFlaggedAndExpungedOnlyWithUidplus) {
    for (const bool uidplus : {false, true}) {
        SCOPED_TRACE(uidplus ? "UIDPLUS" : "no UIDPLUS");
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        s.on("LOGIN", {"$TAG OK"}).on("SELECT \"INBOX\"", {"* 1 EXISTS", "$TAG OK [READ-WRITE] done"});
        s.on("UID SEARCH ALL", {"* SEARCH 4", "$TAG OK"});
        s.on("UID FETCH 4 " + std::string(imap::kHeadersOnlyItems), {envelope_line(4, "x", "spam.test"), "$TAG OK"});
        s.on("CAPABILITY", {std::string("* CAPABILITY IMAP4rev1") + (uidplus ? " UIDPLUS" : ""), "$TAG OK"});
        // The copy comes before the deletion mark, so the message exists in Junk before the
        // original is given up.
        s.on("UID COPY 4 \"Junk\"", {"$TAG OK"}).on("UID STORE 4 +FLAGS (\\Deleted)", {"* 1 FETCH (FLAGS (\\Deleted))", "$TAG OK"});
        if (uidplus) s.on("UID EXPUNGE 4", {"* 1 EXPUNGE", "$TAG OK"});
        s.on("LOGOUT", {"$TAG OK"});
        h.account(s.port());
        h.cache("INBOX", 4);
        ASSERT_TRUE(
            storage::db_set_cached_folders(*h.db, "acc", {Folder{"Junk", "Spam", 0, 0, FolderRole::Spam, true}}).ok());
        auto r = h.run(sweep_blocked_body(h.env, {"spam.test"}));
        ASSERT_TRUE(r.ok()) << r.error().text();
        // Copied and flagged counts as moved: the copy is in spam, the
        // original no longer shows.
        EXPECT_EQ(*r, 1u);
        EXPECT_FALSE(h.cached("INBOX", 4));
        EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
        EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
        // Checks both directions at once: EXPUNGE must appear with UIDPLUS and must be absent
        // without it.
        EXPECT_EQ(s.received_text().find("EXPUNGE") != std::string::npos, uidplus) << s.received_text();
    }
}

// Three accounts: one whose credentials fail, one POP3, and one that works. The sweep as a whole
// must succeed, with the failure going to the log instead of the result.
TEST(SweepBlocked, AnAccountThatCannotSignInIsSkipped) {
    auto& logs = test::LogCapture::get();
    // Limits the later search to lines logged from here on, leaving out those of earlier tests.
    const auto mark = logs.mark();
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.on("LOGIN", {"$TAG OK"}).on("SELECT", {"$TAG OK [READ-WRITE] done"}).on("LOGOUT", {"$TAG OK"});
    Account locked = h.account(1);
    locked.id = "locked";
    locked.email = "locked@test.local";
    ASSERT_TRUE(storage::db_upsert_account(*h.db, locked).ok());
    Account pop = locked;
    // Copied from the locked account and then given its own id and address, so it is saved as a
    // separate account.
    pop.id = "pop";
    pop.email = "pop@test.local";
    pop.protocol = IncomingProtocol::Pop3;
    pop.created_at = 3;
    ASSERT_TRUE(storage::db_upsert_account(*h.db, pop).ok());
    // Calling account() again points the base account at the running server; the two copies saved
    // earlier keep port 1.
    Account open = h.account(s.port());
    open.created_at = 5;
    ASSERT_TRUE(storage::db_upsert_account(*h.db, open).ok());
    h.env.credentials = [](Account a) -> Task<Result<LoginSecret>> {
        // An error instead of a secret, for this one id; the others get a password.
        if (a.id == "locked") co_return AppError::message("no password stored");
        co_return LoginSecret::password("secret");
    };
    // With an empty block list the sweep still signs in and selects INBOX, which is what the three
    // scripted steps observe.
    auto r = h.run(sweep_blocked_body(h.env, {}));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, 0u);
    EXPECT_EQ(s.steps_left(), 0u) << "the next account is still swept";
    // The log line names the account by its address and gives the reason, so the skipped account
    // can be told from the rest.
    EXPECT_NE(logs.since(mark).find("expéditeurs bloqués : locked@test.local passée : no password stored"),
              std::string::npos);
    EXPECT_TRUE(h.inbox_events.empty());
}

}  // namespace
}  // namespace velta::commands
