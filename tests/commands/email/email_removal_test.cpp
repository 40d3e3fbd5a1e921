// Moving and deleting one message: what reaches the server with and without
// MOVE and UIDPLUS, what a refusal leaves in the cache, the local folders of
// a POP3 account in any letter case, and folder names that would end an
// IMAP command line.
#include <gtest/gtest.h>

#include "commands/email_archive_commands.h"
#include "commands/email_category_commands.h"
#include "commands/email_flag_commands.h"
#include "commands/email_removal_commands.h"
#include "mail/offline/folder_write_locks.h"
#include "mail_harness.h"

namespace velta::commands {
namespace {

using namespace testing;
using Step = Server::Step;

// First step of the scripted sessions below: INBOX opened for writing, which the READ-WRITE code
// in the tagged answer states.
const Step kSelect{"SELECT", {"* 3 EXISTS", "$TAG OK [READ-WRITE] selected"}};
// Builds a step that answers with a tagged status line alone and no untagged data. The status
// defaults to success, so a refusal is written out: answer("UID COPY", "NO over quota") expects
// UID COPY and replies "$TAG NO over quota".
Step answer(std::string expect, std::string status = "OK done") {
    return {std::move(expect), {"$TAG " + std::move(status)}};
}

// Each row pairs the server's script with the commands it must receive and the state the cache
// must end in. A refused first command has to stop the sequence: after a failed UID COPY no UID
// STORE may follow, or the message would be marked deleted without a copy existing.
TEST(MailRemoval, ImapMovesAndDeletes) {
    struct Case {
        const char* name;
        bool move;
        // Goes to session_script as the capability list; the value "!" is used for the row in
        // which the CAPABILITY command itself is refused.
        std::string caps;
        std::vector<Step> steps;
        std::vector<std::string> sent;  // after SELECT
        // Compared as a prefix, so a row fixes the protocol label "IMAP: " and leaves the rest of
        // the text open.
        std::string error;              // empty: success
    } cases[] = {
        {"move with MOVE", true, "MOVE UIDPLUS", {kSelect, answer("UID MOVE")}, {"UID MOVE 7 \"Old\""}, ""},
        {"move by copy with UIDPLUS", true, "UIDPLUS",
         {kSelect, answer("UID COPY"), answer("UID STORE"), answer("UID EXPUNGE")},
         {"UID COPY 7 \"Old\"", "UID STORE 7 +FLAGS (\\Deleted)", "UID EXPUNGE 7"}, ""},
        {"move by copy without UIDPLUS", true, "IDLE",
         {kSelect, answer("UID COPY"), answer("UID STORE")},
         {"UID COPY 7 \"Old\"", "UID STORE 7 +FLAGS (\\Deleted)"}, ""},
        {"move refused", true, "MOVE", {kSelect, answer("UID MOVE", "NO [TRYCREATE] no such folder")},
         {"UID MOVE 7 \"Old\""}, "IMAP: "},
        {"copy refused", true, "UIDPLUS", {kSelect, answer("UID COPY", "NO over quota")},
         {"UID COPY 7 \"Old\""}, "IMAP: "},
        {"delete with UIDPLUS", false, "UIDPLUS", {kSelect, answer("UID STORE"), answer("UID EXPUNGE")},
         {"UID STORE 7 +FLAGS (\\Deleted)", "UID EXPUNGE 7"}, ""},
        {"delete without UIDPLUS", false, "IDLE", {kSelect, answer("UID STORE")},
         {"UID STORE 7 +FLAGS (\\Deleted)"}, ""},
        {"delete refused", false, "UIDPLUS", {kSelect, answer("UID STORE", "NO read-only")},
         {"UID STORE 7 +FLAGS (\\Deleted)"}, "IMAP: "},
        {"capability refused counts as nothing offered", false, "!", {kSelect, answer("UID STORE")},
         {"UID STORE 7 +FLAGS (\\Deleted)"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        session_script(s, c.caps, c.steps);
        h.account(s.port());
        // Seeds the row whose fate the test reads afterwards: gone after a success, still there
        // after a refusal.
        h.cache("INBOX", 7);
        MessageRef msg{"acc", "INBOX", 7};
        auto r = c.move ? h.run(move_email_body(h.env, msg, "Old")) : h.run(delete_email_body(h.env, msg));
        auto sent = commands_sent(s);
        // ASSERT rather than EXPECT, because front() on an empty vector is undefined and the test
        // has to stop here.
        ASSERT_FALSE(sent.empty());
        // EXAMINE opens a folder read-only in IMAP, where the flag changes and moves that follow
        // could not be made.
        EXPECT_EQ(sent.front(), "SELECT \"INBOX\"") << "never EXAMINE";
        // With SELECT dropped, the rest is compared as a whole list, so an extra, missing or
        // reordered command fails the row as well as a wrong one.
        sent.erase(sent.begin());
        EXPECT_EQ(sent, c.sent);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.error().text();
            EXPECT_FALSE(h.cached("INBOX", 7));
        } else {
            ASSERT_FALSE(r.ok());
            // rfind with position 0 can match only at the start of the text, which makes this a
            // prefix test: "IMAP: x" gives 0, a text without the prefix gives npos.
            EXPECT_EQ(r.error().text().rfind(c.error, 0), 0u) << r.error().text();
            EXPECT_TRUE(h.cached("INBOX", 7)) << "the cache keeps what the server kept";
        }
        EXPECT_TRUE(h.inbox_events.empty()) << "IMAP paths emit nothing";
    }
}

// A page fetch between its server answer and its write holds the folder: a
// removal waits for it, so the row that page stores does not outlive the
// removal (the message would be listed again although the server dropped it).
TEST(MailRemoval, WaitsForTheFoldersOtherWriter) {
    for (bool move : {true, false}) {
        SCOPED_TRACE(move ? "move" : "delete");
        MailHarness h;
        // Sets the lock table in the environment before the removal starts; the test and the
        // command must use the same table for one to wait on the other.
        h.env.folder_writes = std::make_shared<mail::FolderWriteLocks>();
        Server s(h.loop.executor(), Server::Mode::Tls);
        std::vector<Step> steps{kSelect, answer("UID MOVE")};
        // A delete gets a different script from a move, as it has no target folder: mark the
        // message deleted, then expunge that UID.
        if (!move) steps = {kSelect, answer("UID STORE"), answer("UID EXPUNGE")};
        session_script(s, "MOVE UIDPLUS", steps);
        h.account(s.port());
        h.cache("INBOX", 7);

        // The test plays the page fetch itself by holding the lock of the same account and folder
        // that the removal is about to use.
        auto other = h.run(h.env.folder_writes->lock("acc", "INBOX"));
        const MessageRef msg{"acc", "INBOX", 7};
        // Stays empty until the command finishes, so has_value() tells whether it is still
        // waiting. The loop writes into it, so it must outlive the command.
        std::optional<Result<Unit>> done;
        if (move) {
            // Started without waiting for its result: the command cannot finish before the unlock
            // further down, which this same function performs.
            h.loop.start(move_email_body(h.env, msg, "Old"), done);
        } else {
            h.loop.start(delete_email_body(h.env, msg), done);
        }
        // False is the wanted outcome here: the loop was turned for the given limit and the
        // command still had no result.
        EXPECT_FALSE(h.loop.turn_until([&] { return done.has_value(); }, 300));
        EXPECT_EQ(s.connections(), 0u) << "the server is asked only once the folder is free";
        h.cache("INBOX", 7);  // the other writer stores what it saw before the removal
        // Released after the row is stored again, so the removal runs last and has to take that
        // row out too.
        other.unlock();

        ASSERT_TRUE(h.loop.turn_until([&] { return done.has_value(); }));
        ASSERT_TRUE(done->ok()) << done->error().text();
        EXPECT_FALSE(h.cached("INBOX", 7)) << "the removed message is not listed again";
    }
}

// Runs four capability sets with move and delete, eight sessions in all, and builds for each the
// script a correct client would follow. The comparison below is with the whole line "EXPUNGE", so
// "UID EXPUNGE 3", which names its message, is allowed.
TEST(MailRemoval, NoPlainExpungeEver) {
    // Whatever the server offers, the untargeted EXPUNGE is never sent:
    // it would remove other messages marked \Deleted by another client.
    for (const char* caps : {"", "MOVE", "UIDPLUS", "MOVE UIDPLUS"}) {
        SCOPED_TRACE(caps);
        for (bool move : {true, false}) {
            MailHarness h;
            Server s(h.loop.executor(), Server::Mode::Tls);
            // The leading IDLE keeps the list from being empty in the first round, where neither
            // extension is offered.
            std::string all = std::string("IDLE ") + caps;
            std::vector<Step> steps{kSelect};
            const bool has_move = all.find("MOVE") != std::string::npos;
            const bool uidplus = all.find("UIDPLUS") != std::string::npos;
            // With "UIDPLUS" a move takes the other branch and expects SELECT, UID COPY, UID
            // STORE, UID EXPUNGE; with "MOVE UIDPLUS" it expects SELECT and UID MOVE, since MOVE
            // wins when both are there. A delete takes the other branch whatever MOVE says.
            if (move && has_move) {
                steps.push_back(answer("UID MOVE"));
            } else {
                if (move) steps.push_back(answer("UID COPY"));
                steps.push_back(answer("UID STORE"));
                if (uidplus) steps.push_back(answer("UID EXPUNGE"));
            }
            session_script(s, all, steps);
            h.account(s.port());
            // This message is not put in the cache first; the removal must succeed all the same.
            MessageRef msg{"acc", "INBOX", 3};
            auto r = move ? h.run(move_email_body(h.env, msg, "Trash")) : h.run(delete_email_body(h.env, msg));
            EXPECT_TRUE(r.ok()) << r.error().text();
            for (const auto& line : commands_sent(s)) EXPECT_NE(line, "EXPUNGE");
            EXPECT_TRUE(s.unexpected().empty()) << s.received_text();
        }
    }
}

// INBOX and Envoyés are refused as targets in each spelling tried. "ENVOYÉS" and "envoyés" need
// more than ASCII folding: É and é differ in UTF-8 bytes that an ASCII lowercase leaves alone.
TEST(MailRemoval, Pop3LocalFoldersInAnyCase) {
    struct Case {
        const char* target;
        bool refused;
    } cases[] = {
        {"INBOX", true}, {"inbox", true},   {"Inbox", true},  {"Envoyés", true},
        {"ENVOYÉS", true}, {"envoyés", true}, {"Corbeille", false}, {"Trash", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);  // must see no connection
        // The account points at the listening server, so an attempt to connect would show up there
        // instead of failing unnoticed.
        h.account(s.port(), IncomingProtocol::Pop3);
        h.cache("INBOX", 4);
        auto r = h.run(move_email_body(h.env, {"acc", "INBOX", 4}, c.target));
        if (c.refused) {
            ASSERT_FALSE(r.ok());
            // The message repeats the name as the caller spelled it, not a canonical form: "inbox"
            // is reported as "inbox".
            EXPECT_EQ(r.error().text(), std::string("POP3: « ") + c.target + " » est un dossier local : rien n'y est déplacé");
            EXPECT_TRUE(h.cached("INBOX", 4)) << "the only copy stays";
            EXPECT_TRUE(h.inbox_events.empty());
        } else {
            EXPECT_TRUE(r.ok()) << r.error().text();
            EXPECT_FALSE(h.cached("INBOX", 4));
            // One announcement carrying the account id; the refused rows above must emit none.
            EXPECT_EQ(h.inbox_events, std::vector<std::string>{"acc"});
        }
        EXPECT_EQ(h.secrets_asked, 0);
        // Lets work still queued on the loop run before the check, so a connection begun late
        // would be noticed.
        h.loop.turn();
        EXPECT_FALSE(s.connected());
    }
}

// Deleting from a POP3 account is purely local here: both deletes must succeed although no test
// server is running for the account.
TEST(MailRemoval, Pop3DeleteAndUnknownAccount) {
    MailHarness h;
    h.account(1, IncomingProtocol::Pop3);
    h.cache("Envoyés", 2);
    EXPECT_TRUE(h.run(delete_email_body(h.env, {"acc", "Envoyés", 2})).ok());
    EXPECT_FALSE(h.cached("Envoyés", 2));
    // Not cached: still a success, still announced.
    EXPECT_TRUE(h.run(delete_email_body(h.env, {"acc", "INBOX", 99})).ok());
    // One event per delete, in the sent folder as well as for the uncached message. The failing
    // call below comes after this check and is not counted in it.
    EXPECT_EQ(h.inbox_events, (std::vector<std::string>{"acc", "acc"}));

    auto unknown = h.run(move_email_body(h.env, {"nobody", "INBOX", 1}, "Trash"));
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().kind(), AppError::Kind::NotFound);
}

TEST(MailRemoval, FolderNamesThatWouldEndTheCommandLine) {
    // A name with CR LF would start a second IMAP command: every command
    // refuses it as invalid before asking for a secret or connecting.
    const std::string bad[] = {"INBOX\r\nA1 DELETE INBOX", std::string("IN\0BOX", 6), "Trash\n"};
    // The second name is built with an explicit length of 6 because a plain C string would end at
    // the NUL and give "IN", a valid name that would test nothing.
    for (const auto& name : bad) {
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        h.account(s.port());
        h.cache("INBOX", 1);
        const MessageRef good{"acc", "INBOX", 1};
        // Only the folder name differs from the good reference, so the refusal can be put down to
        // the name.
        const MessageRef evil{"acc", name, 1};
        std::vector<Result<Unit>> outcomes;
        outcomes.push_back(h.run(move_email_body(h.env, evil, "Trash")));
        // Here the source is good and the target is bad; the other calls in this group carry the
        // bad name in the message reference.
        outcomes.push_back(h.run(move_email_body(h.env, good, name)));
        outcomes.push_back(h.run(delete_email_body(h.env, evil)));
        outcomes.push_back(h.run(mark_flag_body(h.env, evil, "seen", true)));
        outcomes.push_back(h.run(mark_replied_body(h.env, evil, false)));
        outcomes.push_back(h.run(set_email_label_body(h.env, evil, "work", true)));
        outcomes.push_back(h.run(set_email_category_body(h.env, evil, "primary", std::nullopt)));
        // Takes the folder name directly instead of a message reference, and is checked apart from
        // the collected outcomes.
        auto archive = h.run(ensure_archive_folder_body(h.env, "acc", name));
        ASSERT_FALSE(archive.ok());
        EXPECT_EQ(archive.error().kind(), AppError::Kind::Invalid);
        for (const auto& r : outcomes) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind(), AppError::Kind::Invalid) << r.error().text();
        }
        EXPECT_EQ(h.secrets_asked, 0);
        h.loop.turn();
        EXPECT_FALSE(s.connected());
        // The good message was the source of the move to the bad name, so its row must survive
        // that refusal.
        EXPECT_TRUE(h.cached("INBOX", 1));
    }
}

}  // namespace
}  // namespace velta::commands
