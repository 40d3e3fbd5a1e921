// The IMAP watch session against a scripted server, for what a real one
// will not do on cue: no UIDNEXT, a change report without new mail, a drop
// during IDLE followed by refused credentials, a refusal of SELECT whose
// text merely sounds like a failed sign-in, and a stop while the server has
// sent only part of a line; mail told only inside the answers of the
// handling itself, of the catch-up or of a look that found none; a server
// that falls silent in any step.
#include <gtest/gtest.h>

#include "accounts/account_entries.h"
#include "mail/imap/connect.h"
#include "mail/watch/account_watcher.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/db/settings.h"
#include "support/fake_imap_server.h"
#include "support/log_capture.h"
#include "sync/synced_account.h"
#include "sync_service/link/device_bundle.h"
#include "watch_fixture.h"

namespace velta::mail {
namespace {

using namespace std::chrono_literals;
using test::FakeImapServer;

constexpr const char* kLogin = "$TAG OK [CAPABILITY IMAP4rev1 IDLE] logged in";

// The receipt and delivery scans from UID 1 on, finding nothing.
FakeImapServer& scans_find_nothing(FakeImapServer& s) {
    return s.on("UID FETCH 1:*", {"$TAG OK done"})
        .on("UID SEARCH UID 1:* HEADER", {"* SEARCH", "$TAG OK done"})
        .on("UID SEARCH UID 1:*", {"* SEARCH", "$TAG OK done"});
}

// The headers-only row of a new plain message.
std::string new_message(std::uint32_t uid, const std::string& subject) {
    const std::string block = "Content-Type: text/plain\r\n\r\n";
    const std::string n = std::to_string(uid);
    return "* " + n + " FETCH (UID " + n + " FLAGS () ENVELOPE (NIL \"" + subject +
           "\" ((NIL NIL \"ann\" \"example.org\")) NIL NIL NIL NIL NIL NIL NIL) BODY[HEADER.FIELDS (CONTENT-TYPE)] {" +
           std::to_string(block.size()) + "}\r\n" + block + ")";
}

struct ScriptedWatch : testing::WatchFixture {
    FakeImapServer server{rt.executor(), FakeImapServer::Mode::Tls};
    Account acc;
    TaskHandle watcher{CancelToken{}, JoinHandle{}};

    ScriptedWatch() {
        server.greeting(test::kGreeting);
        acc = account(server.port());
    }
    ~ScriptedWatch() {
        if (watcher.valid()) {
            EXPECT_TRUE(stop_within_limits());
        }
    }
    // Stops the watcher, moving the clock past whatever limit it waits on
    // (a few times at most): a watcher left waiting on a dead connection
    // then fails the test instead of hanging it. The last round waits the
    // tests' whole patience, so a loaded machine's slow stop is no failure.
    bool stop_within_limits() {
        watcher.token().cancel();
        for (int round = 0; round < 4 && !watcher.finished(); ++round) {
            const auto bound = round == 3 ? std::chrono::milliseconds(test::kPatience) : std::chrono::milliseconds(2s);
            if (eventually([&] { return watcher.finished(); }, bound)) break;
            if (clock.pending_waits() > 0) clock.advance(imap::kStepLimit);
        }
        if (!watcher.finished()) {
            watcher.discard();
            return false;
        }
        watcher.stop_blocking();
        return true;
    }
    void start() { watcher = spawn_mailbox_watcher(app, acc); }
    std::size_t log_mark = test::LogCapture::get().mark();
    std::size_t logged(const std::string& line) {
        const std::string all = test::LogCapture::get().since(log_mark);
        std::size_t n = 0;
        for (auto at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
        return n;
    }
    // Once the watcher has logged its decision, the only wait left on the
    // clock is its back-off: moving the clock by `wait` opens the next session.
    bool retried_after(const std::string& wait) {
        const std::string line = "nouvel essai dans " + wait;
        if (!eventually([&] { return test::LogCapture::get().since(log_mark).find(line) != std::string::npos; })) return false;
        log_mark = test::LogCapture::get().mark();
        return true;
    }
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& l : server.received()) {
            auto sp = l.find(' ');
            out.push_back(sp == std::string::npos ? l : l.substr(sp + 1));
        }
        return out;
    }
};

TEST(WatchSession, WithoutUidNextTheMarkComesFromASearchAndAChangeWithoutMailStillTellsTheWindow) {
    ScriptedWatch w;
    w.server.on("LOGIN", {kLogin})
        .on("SELECT", {"* 0 EXISTS", "* OK [UIDVALIDITY 7] ok", "$TAG OK [READ-WRITE] selected"})
        .on("UID SEARCH ALL", {"* SEARCH", "$TAG OK done"})
        // The receipt and delivery scans of the empty INBOX.
        .on("UID FETCH 1:*", {"$TAG OK done"})
        .on("UID SEARCH UID 1:* HEADER", {"* SEARCH", "$TAG OK done"})
        .on("UID SEARCH UID 1:*", {"* SEARCH", "$TAG OK done"})
        .on("IDLE", {"+ idling", "* 1 EXPUNGE"})
        .on("DONE", {"$TAG OK idle done"})
        .on("UID SEARCH", {"* SEARCH", "$TAG OK done"})
        .on("IDLE", {"+ idling"})
        .on("DONE", {"$TAG OK idle done"})
        .on("LOGOUT", {"* BYE", "$TAG OK bye"});
    w.start();
    ASSERT_TRUE(w.eventually([&] { return w.count("mail:inbox_changed") == 2 && w.server.steps_left() == 2; }));
    w.watcher.stop_blocking();
    // Said, not awaited: the server reads them after the stop.
    EXPECT_TRUE(w.eventually([&] { return w.server.steps_left() == 0; })) << "a stop during IDLE still says DONE and LOGOUT";
    const auto sent = w.sent();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "UID SEARCH UID 1:*"), sent.end())
        << "an empty INBOX without UIDNEXT starts at 1";
    EXPECT_EQ(w.names(), (std::vector<std::string>{"mail:reachability", "mail:inbox_changed", "mail:inbox_changed"}));
    auto marker = storage::db_get_setting(*w.db, "notified_uid:acc");
    ASSERT_TRUE(marker.ok());
    EXPECT_FALSE(*marker) << "no new mail, no marker";
    EXPECT_TRUE(w.server.unexpected().empty()) << w.server.unexpected().front();
}

TEST(WatchSession, ADropDuringIdleReconnectsAfterFiveSecondsAndRefusedCredentialsThenStopIt) {
    ScriptedWatch w;
    w.server.accept_many()
        .on("LOGIN", {kLogin})
        .on("SELECT", {"* 3 EXISTS", "* OK [UIDNEXT 4] next", "$TAG OK [READ-WRITE] selected"})
        .on("IDLE", {"+ idling"}, FakeImapServer::After::Close)
        .on("LOGIN", {"$TAG NO [AUTHENTICATIONFAILED] Authentication failed."});
    w.start();
    ASSERT_TRUE(w.eventually([&] { return w.server.steps_left() == 1; }));
    ASSERT_TRUE(w.eventually([&] { return w.count("mail:inbox_changed") == 1; }));
    // The dropped session is retried after 5 s, not at once.
    ASSERT_TRUE(w.retried_after("5s"));
    ASSERT_TRUE(w.advance_when_waiting(4s));
    EXPECT_EQ(w.server.connections(), 1u);
    w.clock.advance(1s);
    ASSERT_TRUE(w.eventually([&] { return w.watcher.finished(); }));
    EXPECT_EQ(w.server.connections(), 2u);
    EXPECT_EQ(w.names(), (std::vector<std::string>{"mail:reachability", "mail:inbox_changed", "mail:auth_failed",
                                                   "mail:reachability"}));
    EXPECT_EQ(w.state->reauth_accounts(), std::vector<std::string>{"acc"});
}

// A watcher still running on its copy of the account after a save moved the
// account to other servers with another password (one that outlived the
// save's bounded wait, or reconnecting before the save stops it): its next
// connection to the old server never carries the new password.
TEST(WatchSession, AReconnectAfterASaveMovedTheAccountNeverSendsTheNewPasswordToTheOldServer) {
    ScriptedWatch w;
    w.server.accept_many()
        .on("LOGIN", {kLogin})
        .on("SELECT", {"* 3 EXISTS", "* OK [UIDNEXT 4] next", "$TAG OK [READ-WRITE] selected"})
        .on("IDLE", {"+ idling"}, FakeImapServer::After::Close)
        .on("LOGIN", {"$TAG NO [AUTHENTICATIONFAILED] Authentication failed."});
    w.start();
    ASSERT_TRUE(w.retried_after("5s"));
    // The save: the new password in the other entry, the row naming it with
    // the new servers, the old entry gone.
    Account moved = w.acc;
    moved.imap_host = "imap.moved.example";
    ASSERT_TRUE(w.store->set(kCredentialService, accounts::account_entries("acc")->password(1), "new-password").ok());
    ASSERT_TRUE(storage::db_save_account(*w.db, moved, true, 1).ok());
    ASSERT_TRUE(w.store->remove(kCredentialService, "acc").ok());
    w.clock.advance(5s);
    const auto logins = [&] {
        std::size_t n = 0;
        for (const auto& line : w.sent()) n += line.starts_with("LOGIN");
        return n;
    };
    // The reconnect signs in, or gives up before connecting and waits again.
    ASSERT_TRUE(w.eventually([&] {
        return logins() == 2 || test::LogCapture::get().since(w.log_mark).find("nouvel essai dans") != std::string::npos;
    }));
    EXPECT_EQ(w.server.received_text().find("new-password"), std::string::npos)
        << "the new password went to the old server";
    EXPECT_EQ(w.server.connections(), 1u);
}

TEST(WatchSession, ARefusedSelectThatSoundsLikeASignInFailureIsRetried) {
    ScriptedWatch w;
    w.server.accept_many()
        .on("LOGIN", {kLogin})
        .on("SELECT", {"$TAG NO [AUTHENTICATIONFAILED] LOGIN FAILED for the shared folder"})
        .on("LOGIN", {kLogin})
        .on("SELECT", {"* OK [UIDNEXT 1] next", "$TAG OK [READ-WRITE] selected"})
        .on("IDLE", {"+ idling"})
        .on("DONE", {"$TAG OK idle done"})
        .on("LOGOUT", {"* BYE", "$TAG OK bye"});
    w.start();
    ASSERT_TRUE(w.eventually([&] { return w.server.steps_left() == 5; }));
    ASSERT_TRUE(w.retried_after("5s")) << "a refused SELECT is a dropped session, retried";
    ASSERT_TRUE(w.advance_when_waiting(5s));
    ASSERT_TRUE(w.eventually([&] { return w.server.steps_left() == 2; }));
    EXPECT_EQ(w.count("mail:auth_failed"), 0u);
    EXPECT_TRUE(w.state->reauth_accounts().empty());
    w.watcher.stop_blocking();
    EXPECT_TRUE(w.eventually([&] { return w.server.steps_left() == 0; }));
}

TEST(WatchSession, AStopWhileIdleHoldsPartOfALineStillEndsTheWatcherWithDoneAndLogout) {
    ScriptedWatch w;
    w.server.on("LOGIN", {kLogin})
        .on("SELECT", {"* OK [UIDNEXT 1] next", "$TAG OK [READ-WRITE] selected"})
        // The receipt and delivery scans of the empty INBOX.
        .on("UID FETCH 1:*", {"$TAG OK done"})
        .on("UID SEARCH UID 1:* HEADER", {"* SEARCH", "$TAG OK done"})
        .on("UID SEARCH UID 1:*", {"* SEARCH", "$TAG OK done"})
        // The rest of the EXISTS only comes after DONE.
        .on_raw("IDLE", "+ idling\r\n* 1 EXI")
        .on("DONE", {"STS", "$TAG OK idle done"})
        .on("LOGOUT", {"* BYE", "$TAG OK bye"});
    w.start();
    ASSERT_TRUE(w.eventually([&] { return w.server.steps_left() == 2 && w.clock.pending_waits() > 0; }));
    w.watcher.token().cancel();
    ASSERT_TRUE(w.eventually([&] { return w.watcher.finished(); })) << "the stop was missed";
    w.watcher.stop_blocking();
    EXPECT_TRUE(w.eventually([&] { return w.server.steps_left() == 0; })) << w.server.received_text();
    EXPECT_TRUE(w.server.unexpected().empty()) << w.server.received_text();
}

// Nothing moves the clock: both messages are handled without waiting for
// an IDLE limit, and the watcher is idling when it is stopped.
void expect_both_messages_handled_before_idle(ScriptedWatch& w) {
    ASSERT_TRUE(w.eventually([&] { return w.server.steps_left() == 2; })) << w.server.received_text();
    EXPECT_TRUE(w.server.unexpected().empty()) << w.server.received_text();
    EXPECT_EQ(w.logged("IDLE me@test.local : 1 nouveau(x) message(s)"), 2u);
    auto marker = storage::db_get_setting(*w.db, "notified_uid:acc");
    ASSERT_TRUE(marker.ok());
    EXPECT_EQ(marker->value_or(""), "2");
    w.watcher.stop_blocking();
    EXPECT_TRUE(w.eventually([&] { return w.server.steps_left() == 0; })) << w.server.received_text();
}

TEST(WatchSession, MailToldOnlyInTheAnswersOfTheHandlingIsHandledAtOnceAndALookWithoutNewMailEndsTheRound) {
    ScriptedWatch w;
    w.state->main_window_focused().store(true);  // no snippet connection
    w.server.on("LOGIN", {kLogin}).on("SELECT", {"* 0 EXISTS", "* OK [UIDNEXT 1] next", "$TAG OK [READ-WRITE] selected"});
    scans_find_nothing(w.server)
        .on("IDLE", {"+ idling", "* 1 EXISTS"})
        .on("DONE", {"$TAG OK idle done"})
        .on("UID SEARCH UID 1:*", {"* SEARCH 1", "$TAG OK done"})
        // The second message is told here only, inside the handling of the first.
        .on("UID FETCH 1 (UID FLAGS", {new_message(1, "First"), "* 2 EXISTS", "$TAG OK done"});
    scans_find_nothing(w.server)
        .on("UID SEARCH UID 2:*", {"* SEARCH 2", "$TAG OK done"})
        .on("UID FETCH 2 (UID FLAGS", {new_message(2, "Second"), "$TAG OK done"});
    scans_find_nothing(w.server)
        // An open range answers with the last message even below it, and the
        // count comes again: nothing new, so the watcher goes back to IDLE.
        .on("UID SEARCH UID 3:*", {"* 2 EXISTS", "* SEARCH 2", "$TAG OK done"})
        .on("IDLE", {"+ idling"})
        .on("DONE", {"$TAG OK idle done"})
        .on("LOGOUT", {"* BYE", "$TAG OK bye"});
    w.start();
    expect_both_messages_handled_before_idle(w);
}

TEST(WatchSession, MailToldOnlyInTheAnswersOfTheCatchUpOrOfALookThatFoundNothingIsLookedForBeforeIdle) {
    ScriptedWatch w;
    w.state->main_window_focused().store(true);  // no snippet connection
    w.server.on("LOGIN", {kLogin}).on("SELECT", {"* 0 EXISTS", "* OK [UIDNEXT 1] next", "$TAG OK [READ-WRITE] selected"});
    // The first message comes during the catch-up's scans.
    w.server.on("UID FETCH 1:*", {"* 1 EXISTS", "$TAG OK done"})
        .on("UID SEARCH UID 1:* HEADER", {"* SEARCH", "$TAG OK done"})
        .on("UID SEARCH UID 1:*", {"* SEARCH", "$TAG OK done"})
        .on("UID SEARCH UID 1:*", {"* SEARCH 1", "$TAG OK done"})
        .on("UID FETCH 1 (UID FLAGS", {new_message(1, "First"), "$TAG OK done"});
    scans_find_nothing(w.server)
        // The second message came while this search ran: its result lacks
        // it, its answer tells the count. An expunge between does not hide it.
        .on("UID SEARCH UID 2:*", {"* SEARCH 1", "* 1 EXPUNGE", "* 1 EXISTS", "$TAG OK done"})
        .on("UID SEARCH UID 2:*", {"* SEARCH 2", "$TAG OK done"})
        .on("UID FETCH 2 (UID FLAGS", {new_message(2, "Second"), "$TAG OK done"});
    scans_find_nothing(w.server)
        .on("UID SEARCH UID 3:*", {"* SEARCH 2", "$TAG OK done"})
        .on("IDLE", {"+ idling"})
        .on("DONE", {"$TAG OK idle done"})
        .on("LOGOUT", {"* BYE", "$TAG OK bye"});
    w.start();
    expect_both_messages_handled_before_idle(w);
}

TEST(WatchSession, AServerSilentInAnyStepEndsTheSessionAfterFifteenSecondsAndTheWatcherReconnects) {
    const struct {
        const char* step;
        std::function<void(FakeImapServer&)> script;  // up to the step left unanswered
        const char* error;
        std::size_t waits;  // on the clock while the step waits for the server
        bool blocked_senders = false;  // the catch-up sweeps INBOX for them
    } cases[] = {
        {"SELECT", [](FakeImapServer& s) { s.on("LOGIN", {kLogin}).on("SELECT", {}); },
         "IMAP: io: no answer from the server in time", 1},
        {"search without UIDNEXT",
         [](FakeImapServer& s) {
             s.on("LOGIN", {kLogin}).on("SELECT", {"* 0 EXISTS", "$TAG OK [READ-WRITE] selected"}).on("UID SEARCH ALL", {});
         },
         "IMAP: ", 1},  // the collected answer reports any cut as unreadable
        // The scan's own step limit (20 s) waits beside the session's.
        {"receipt scan",
         [](FakeImapServer& s) {
             s.on("LOGIN", {kLogin}).on("SELECT", {"* OK [UIDNEXT 1] next", "$TAG OK [READ-WRITE] selected"}).on("UID FETCH 1:*", {});
         },
         "IMAP: connection lost", 2},
        {"delivery scan",
         [](FakeImapServer& s) {
             s.on("LOGIN", {kLogin})
                 .on("SELECT", {"* OK [UIDNEXT 1] next", "$TAG OK [READ-WRITE] selected"})
                 .on("UID FETCH 1:*", {"$TAG OK done"})
                 .on("UID SEARCH UID 1:* HEADER", {"* SEARCH", "$TAG OK done"})
                 .on("UID SEARCH UID 1:*", {});
         },
         "IMAP: connection lost", 2},
        {"blocked-sender sweep",
         [](FakeImapServer& s) {
             s.on("LOGIN", {kLogin}).on("SELECT", {"* OK [UIDNEXT 1] next", "$TAG OK [READ-WRITE] selected"});
             scans_find_nothing(s).on("UID SEARCH ALL", {});
         },
         "IMAP: connection lost", 1, true},
        {"new-mail fetch",
         [](FakeImapServer& s) {
             s.on("LOGIN", {kLogin}).on("SELECT", {"* OK [UIDNEXT 1] next", "$TAG OK [READ-WRITE] selected"});
             scans_find_nothing(s)
                 .on("IDLE", {"+ idling", "* 1 EXISTS"})
                 .on("DONE", {"$TAG OK idle done"})
                 .on("UID SEARCH UID 1:*", {});
         },
         "IMAP: connection lost", 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.step);
        ScriptedWatch w;
        w.state->main_window_focused().store(true);
        if (k.blocked_senders) {
            ASSERT_TRUE(storage::db_set_setting(*w.db, "prefs", R"({"blockedSenders":["@bad.example"]})").ok());
            const std::vector<Folder> folders = {{"INBOX", "INBOX", 0, 0, FolderRole::Inbox, true},
                                                 {"Junk", "Junk", 0, 0, FolderRole::Spam, true}};
            ASSERT_TRUE(storage::db_set_cached_folders(*w.db, "acc", folders).ok());
        }
        w.server.accept_many();
        k.script(w.server);
        w.server.on("LOGIN", {kLogin}).on("SELECT", {"* OK [UIDNEXT 1] next", "$TAG OK [READ-WRITE] selected"});
        scans_find_nothing(w.server);
        if (k.blocked_senders) w.server.on("UID SEARCH ALL", {"* SEARCH", "$TAG OK done"});
        w.server.on("IDLE", {"+ idling"})
            .on("DONE", {"$TAG OK idle done"})
            .on("LOGOUT", {"* BYE", "$TAG OK bye"});
        w.start();
        const std::size_t reconnect_steps = k.blocked_senders ? 9 : 8;
        ASSERT_TRUE(w.eventually([&] { return w.server.steps_left() == reconnect_steps; })) << w.server.received_text();
        ASSERT_TRUE(w.advance_when_waiting(14s, k.waits));
        EXPECT_EQ(w.clock.pending_waits(), k.waits) << "the step gave up early";
        w.clock.advance(1s);
        ASSERT_TRUE(w.eventually([&] { return w.logged("nouvel essai dans 5s") == 1; }))
            << "a session cut by its limit is a dropped session";
        EXPECT_EQ(w.logged(std::string("watcher me@test.local disconnected: ") + k.error), 1u)
            << test::LogCapture::get().since(w.log_mark);
        ASSERT_TRUE(w.advance_when_waiting(5s));
        ASSERT_TRUE(w.eventually([&] { return w.server.steps_left() == 2; })) << w.server.received_text();
        EXPECT_EQ(w.server.connections(), 2u);
        EXPECT_TRUE(w.server.unexpected().empty()) << w.server.received_text();
        ASSERT_TRUE(w.stop_within_limits()) << "the watcher idles on a dead connection";
        EXPECT_TRUE(w.eventually([&] { return w.server.steps_left() == 0; }));
    }
}

// The account's servers changed on another device and reached this one
// through a sync item or a bundle that brings no password: the watcher the
// change restarts connects to the new server and never hands it the password
// saved here for the old one.
TEST(WatchSession, AChangeOfServersFromElsewhereNeverSendsTheOldPasswordToTheNewServer) {
    for (const bool synced : {true, false}) {
        SCOPED_TRACE(synced ? "a sync item" : "a bundle without a password");
        ScriptedWatch w;
        w.server.accept_many().on("LOGIN", {"$TAG NO [AUTHENTICATIONFAILED] Authentication failed."});
        Account before = w.acc;
        before.imap_host = "imap.old.example";
        ASSERT_TRUE(storage::db_upsert_account(*w.db, before).ok());
        ASSERT_TRUE(w.store->set(kCredentialService, "acc", "old-password").ok());
        if (synced) {
            auto applied = sync::testing::apply_synced_account(*w.db, *w.store, w.acc);
            ASSERT_TRUE(applied.ok()) << applied.error().text();
        } else {
            DeviceBundle bundle;
            bundle.version = kDeviceBundleVersion;
            bundle.accounts.push_back({w.acc, std::nullopt, std::nullopt});
            const sync::LinkedSession session{"https://api.example", "https://api.example", "session", std::nullopt};
            auto applied = sync::apply_device_bundle(*w.db, *w.store, bundle, session);
            ASSERT_TRUE(applied.ok()) << applied.error().text();
        }
        auto row = storage::db_get_account(*w.db, "acc").value();
        ASSERT_TRUE(row);
        w.acc = *row;
        w.start();
        ASSERT_TRUE(w.eventually([&] { return w.watcher.finished(); }));
        EXPECT_EQ(w.server.received_text().find("old-password"), std::string::npos)
            << "the old servers' password went to the new server";
        EXPECT_EQ(w.state->reauth_accounts(), std::vector<std::string>{"acc"}) << "the account asks for its password";
    }
}

}  // namespace
}  // namespace velta::mail
