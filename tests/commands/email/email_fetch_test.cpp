// Opening one message: an uncached one fetched (peeking) and then marked
// read on the server and in the cache; a cached one served without any
// connection; the receipt-sent mark read under its 3 s limit; POP3 mail
// from the local store, announced once when it was unread.
#include <gtest/gtest.h>

#include "commands/email_fetch_commands.h"
#include "mail_harness.h"
#include "storage/db/pop3_local.h"

namespace velta::commands {
namespace {

using namespace testing;

// Runs fetch_email_body against a scripted TLS server and checks the returned detail, the cache
// row and the connections made. The steps are queued before the body runs; steps_left() and
// connections() then tell which sessions took place. The IMAP cases go from server to cache, while
// the POP3 case starts from a message put in the local store. kMessage is the mail served in both,
// so a subject of "Lunch" shows that this text was parsed.
const std::string kMessage =
    "From: Ann <ann@example.test>\r\nTo: me@test.local\r\nSubject: Lunch\r\nMessage-ID: <lunch@test>\r\n"
    "Date: Tue, 14 Nov 2023 10:00:00 +0000\r\n\r\nAt noon?\r\n";

// The literal length is counted from kMessage, so the message can be edited without touching the
// reply. The text already carries its CRLFs, which is why callers queue it with on_raw; the
// closing parenthesis has to follow the last byte of the literal.
std::string fetch_reply(std::uint32_t uid, const std::string& flags) {
    return "* 1 FETCH (UID " + std::to_string(uid) + " FLAGS (" + flags + ") BODY[] {" +
           std::to_string(kMessage.size()) + "}\r\n" + kMessage + ")\r\n$TAG OK fetched\r\n";
}

// Two sessions are scripted: BODY.PEEK leaves \Seen unset on the server, so a second login selects
// the folder again and sends the STORE.
TEST(FetchEmail, UncachedIsMarkedReadOnTheServer) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.accept_many();
    s.on("LOGIN", {"$TAG OK"}).on("SELECT \"INBOX\"", {"* 1 EXISTS", "$TAG OK [READ-WRITE] done"});
    // Empty flags mean the message is still unread, which is what calls for the STORE session.
    s.on_raw("UID FETCH 5 (UID FLAGS BODY.PEEK[])", fetch_reply(5, ""));
    s.on("LOGOUT", {"$TAG OK"});
    s.on("LOGIN", {"$TAG OK"}).on("SELECT \"INBOX\"", {"$TAG OK [READ-WRITE] done"});
    s.on("UID STORE 5 +FLAGS (\\Seen)", {"$TAG OK"}).on("LOGOUT", {"$TAG OK"});
    h.account(s.port());
    auto r = h.run(fetch_email_body(h.env, {"acc", "INBOX", 5}));
    ASSERT_TRUE(r.ok()) << r.error().text();
    // The fetched flags had no \Seen, so true here comes from the marking that followed.
    EXPECT_TRUE(r->seen);
    EXPECT_EQ(r->subject, std::optional<std::string>("Lunch"));
    EXPECT_EQ(s.steps_left(), 0u) << s.received_text();
    auto cached = storage::db_get_cached_email(*h.db, "acc", "INBOX", 5);
    ASSERT_TRUE(cached.ok() && *cached);
    EXPECT_TRUE((*cached)->seen) << "the stored detail says read";

    // Opened again: from the cache, no connection.
    const auto before = s.connections();
    auto again = h.run(fetch_email_body(h.env, {"acc", "INBOX", 5}));
    ASSERT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(s.connections(), before);
}

TEST(FetchEmail, AnotherMessageUnderTheSameUidNeverShowsTheOldBody) {
    // The folder was recreated: UID 5 is now another message. Its summary
    // replaces the row, and opening it reads the new message from the server.
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    s.accept_many();
    s.on("LOGIN", {"$TAG OK"}).on("SELECT \"INBOX\"", {"* 1 EXISTS", "$TAG OK [READ-WRITE] done"});
    // Already \Seen, so one session is enough and no STORE is scripted.
    s.on_raw("UID FETCH 5 (UID FLAGS BODY.PEEK[])", fetch_reply(5, "\\Seen"));
    s.on("LOGOUT", {"$TAG OK"});
    h.account(s.port());
    EmailDetail old;
    old.uid = 5;
    old.folder = "INBOX";
    // Account, folder and UID match the summary cached below; the differing Message-ID is what
    // tells the two messages apart.
    old.message_id = "<old@test>";
    old.subject = "Old";
    old.body_text = "the old secret body";
    old.seen = true;
    ASSERT_TRUE(storage::db_upsert_cached_email(*h.db, "acc", "INBOX", old).ok());
    h.cache("INBOX", 5, "<lunch@test>");
    auto cached = storage::db_get_cached_email(*h.db, "acc", "INBOX", 5);
    ASSERT_TRUE(cached.ok());
    EXPECT_FALSE(*cached) << "the old body is gone with the old message";
    auto r = h.run(fetch_email_body(h.env, {"acc", "INBOX", 5}));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->subject, std::optional<std::string>("Lunch"));
    EXPECT_EQ(r->body_text.value_or("").find("old secret"), std::string::npos);

    // The same message listed again keeps its body.
    h.cache("INBOX", 5, "<lunch@test>");
    auto kept = storage::db_get_cached_email(*h.db, "acc", "INBOX", 5);
    ASSERT_TRUE(kept.ok());
    EXPECT_TRUE(*kept);
}

TEST(FetchEmail, MissingOnTheServer) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    // IMAP answers OK without a FETCH line when the UID does not exist, so the body has to turn a
    // successful command into a not-found error.
    s.on("LOGIN", {"$TAG OK"}).on("SELECT", {"$TAG OK [READ-WRITE] done"}).on("UID FETCH", {"$TAG OK none"});
    s.on("LOGOUT", {"$TAG OK"});
    h.account(s.port());
    auto r = h.run(fetch_email_body(h.env, {"acc", "INBOX", 77}));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "not found: message uid=77");
}

TEST(FetchEmail, ReceiptSentMarkUnderItsLimit) {
    struct Case {
        const char* name;
        std::vector<std::string> reply;  // of the UID FETCH FLAGS; empty: silent
        bool marked;
    } cases[] = {
        {"lower-case keyword", {"* 1 FETCH (UID 5 FLAGS (\\Seen $mdnsent))", "$TAG OK"}, true},
        {"not sent", {"* 1 FETCH (UID 5 FLAGS (\\Seen))", "$TAG OK"}, false},
        {"silent server", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MailHarness h;
        Server s(h.loop.executor(), Server::Mode::Tls);
        s.on("LOGIN", {"$TAG OK"}).on("EXAMINE \"INBOX\"", {"$TAG OK [READ-ONLY] done"});
        if (c.reply.empty()) {
            // The command stays unanswered, so no LOGOUT is scripted and the clock has to end the
            // wait.
            s.on("UID FETCH 5 FLAGS", {}, Server::After::Silence);
        } else {
            s.on("UID FETCH 5 FLAGS", c.reply).on("LOGOUT", {"$TAG OK"});
        }
        h.account(s.port());
        EmailDetail d;
        d.uid = 5;
        d.folder = "INBOX";
        d.message_id = "<r@test>";
        d.subject = "Please confirm";
        d.receipt_to = "ann@example.test";
        // With the detail cached there is no body to download; the scripted session asks for the
        // flags alone, through a read-only EXAMINE.
        ASSERT_TRUE(storage::db_upsert_cached_email(*h.db, "acc", "INBOX", d).ok());
        std::optional<Result<EmailDetail>> slot;
        // Started instead of run to its end, because the silent case finishes once the test has
        // moved the clock.
        h.loop.start(fetch_email_body(h.env, {"acc", "INBOX", 5}), slot);
        // Waits until the last scripted step is used up, so no test time passes while the session
        // is still logging in.
        h.loop.turn_until([&] { return slot.has_value() || s.steps_left() == 0; });
        // Five advances of one second go past the 3 s limit. The loop turns before each advance,
        // so a reply already on its way is handled first.
        for (int i = 0; i < 5 && !slot; ++i) {
            h.loop.turn_until([&] { return slot.has_value(); }, 50);
            if (!slot) h.clock.advance(std::chrono::seconds(1));
        }
        ASSERT_TRUE(slot.has_value()) << "the check is bounded";
        ASSERT_TRUE(slot->ok()) << slot->error().text();
        // Running into the limit is no error: the mail still opens, with mdn_sent false.
        EXPECT_EQ((*slot)->mdn_sent, c.marked);
        auto cached = storage::db_get_cached_email(*h.db, "acc", "INBOX", 5);
        ASSERT_TRUE(cached.ok() && *cached);
        EXPECT_EQ((*cached)->mdn_sent, c.marked);
    }
}

TEST(FetchEmail, Pop3FromTheLocalStore) {
    MailHarness h;
    Server s(h.loop.executor(), Server::Mode::Tls);
    // The account points at a listening server without a script, so a stray connection would show
    // in connected().
    h.account(s.port(), IncomingProtocol::Pop3);
    const auto* b = reinterpret_cast<const std::uint8_t*>(kMessage.data());
    ASSERT_TRUE(storage::db_put_local_message(*h.db, "acc", "INBOX", 3, std::span(b, kMessage.size())).ok());
    auto first = h.run(fetch_email_body(h.env, {"acc", "INBOX", 3}));
    ASSERT_TRUE(first.ok()) << first.error().text();
    EXPECT_TRUE(first->seen);
    auto second = h.run(fetch_email_body(h.env, {"acc", "INBOX", 3}));
    ASSERT_TRUE(second.ok()) << second.error().text();
    EXPECT_EQ(h.inbox_events, std::vector<std::string>{"acc"}) << "announced once, when it was unread";
    auto missing = h.run(fetch_email_body(h.env, {"acc", "INBOX", 4}));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "not found: local message uid=4");
    // One more turn lets a pending connection arrive before its absence is checked.
    h.loop.turn();
    EXPECT_FALSE(s.connected());
}

}  // namespace
}  // namespace velta::commands
