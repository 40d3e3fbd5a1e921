// Account watchers against the shared Dovecot: the catch-up and IDLE on
// INBOX, new mail delivered by LMTP reaching the front end and the desktop,
// muted conversations archived and blocked senders sent to Junk, refused
// credentials, and the POP3 poll.
#include <gtest/gtest.h>

#include <mutex>

#include "mail/watch/account_watcher.h"
#include "core/task_strand.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/db/settings.h"
#include <boost/asio/use_future.hpp>

#include "support/dovecot_fixture.h"
#include "watch_fixture.h"

namespace velta::mail {
namespace {

using namespace std::chrono_literals;
using test::DovecotPeer;

// Builds a raw message with CRLF line ends and a blank line before the body. The subject is
// repeated in the body, so a search of a notice's title and body can find it in either. A
// non-empty `references` fills both References and In-Reply-To, which makes the mail a reply to
// that id; left empty, the mail starts its own conversation.
std::string mail(const std::string& from, const std::string& subject, const std::string& id,
                 const std::string& references = {}) {
    std::string m = "From: " + from + "\r\nTo: me@test.local\r\nSubject: " + subject + "\r\nMessage-ID: " + id +
                    "\r\nDate: Mon, 7 Feb 2022 10:00:00 +0000\r\n";
    if (!references.empty()) m += "References: " + references + "\r\nIn-Reply-To: " + references + "\r\n";
    return m + "\r\nHello, this is " + subject + ".\r\n";
}

// One fresh Dovecot user, its account row with the stored password, and a watcher the test starts
// itself. Declaration order matters: `user` is created through `peer`, so `peer` has to stay above
// it.
struct DovecotWatch : testing::WatchFixture {
    DovecotPeer& peer = DovecotPeer::shared();
    test::DovecotUser user;
    Account acc;
    TaskHandle watcher;

    // The base class is built before `peer` is bound, so the CA is fetched through
    // DovecotPeer::shared() here. The watcher starts as an empty handle, which lets a test prepare
    // mail, settings or folders before start().
    explicit DovecotWatch(const std::string& prefix, bool right_password = true,
                          IncomingProtocol protocol = IncomingProtocol::Imap)
        : WatchFixture(DovecotPeer::shared().ca_pem()), user(peer.new_user(prefix)), watcher(CancelToken{}, JoinHandle{}) {
        // With `right_password` false the mailbox keeps its real password and the credential store
        // gets "wrong", so the refusal comes from the server itself.
        acc = account(protocol == IncomingProtocol::Imap ? peer.imaps_port() : peer.pop3s_port(), user.name,
                      right_password ? user.password : "wrong");
        // account() has already saved the row without this protocol, so the row is saved a second
        // time; changing `acc` alone would leave the database disagreeing with the copy given to
        // the watcher.
        if (protocol == IncomingProtocol::Pop3) {
            acc.protocol = protocol;
            EXPECT_TRUE(storage::db_upsert_account(*db, acc).ok());
        }
    }
    // This body runs before the base destructor stops the runtime, so the watcher can still finish
    // its work on it. A test that never started one skips the stop.
    ~DovecotWatch() {
        if (watcher.valid()) watcher.stop_blocking();
    }
    void start() { watcher = spawn_mailbox_watcher(app, acc); }
    // Caught up and idling: the catch-up's inbox event, then the IDLE wait on the clock.
    void wait_idle() {
        ASSERT_TRUE(eventually([&] { return count("mail:inbox_changed") >= 1 && clock.pending_waits() > 0; }));
    }
};

TEST(WatcherDovecot, DeliveredMailWakesTheWatcherWithOneNoticePerConversation) {
    DovecotWatch w("watch");
    w.start();
    w.wait_idle();
    // The first event is the report of the first connection, sent ahead of the catch-up's inbox
    // event.
    EXPECT_EQ(w.seen().front().payload, R"({"accountId":"acc","email":")" + w.user.name + R"(","reachable":true})");

    w.peer.lmtp_deliver(w.user, mail("ann@test.local", "Plans <b>bold</b>", "<p1@test>"));
    w.peer.lmtp_deliver(w.user, mail("bob@test.local", "Re: Plans", "<p2@test>", "<p1@test>"));
    w.peer.lmtp_deliver(w.user, mail("cid@test.local", "Lunch", "<l1@test>"));
    // Three mails make two conversations: the second mail refers to <p1@test> and shares the key
    // of the first, while Lunch has its own. Distinct keys are counted, not notices, because the
    // two Plans mails may be announced in one round or in two. A notice without a key would count
    // as 0.
    ASSERT_TRUE(w.eventually([&] {
        std::set<std::uint32_t> keys;
        for (const auto& n : w.desktop->notices()) keys.insert(n.key.value_or(0));
        return keys.size() == 2;
    })) << w.desktop->notices().size();
    // One event comes from the catch-up and at least one from the deliveries; how many rounds the
    // three mails take is a matter of timing, so no exact number is expected.
    EXPECT_GE(w.count("mail:inbox_changed"), 2u);
    // One notice with the raw subject is enough, since a later notice for the same conversation
    // may show just the reply.
    bool markup_kept_as_text = false;
    for (const auto& n : w.desktop->notices())
        markup_kept_as_text = markup_kept_as_text || (n.title + n.body).find("Plans <b>bold</b>") != std::string::npos;
    EXPECT_TRUE(markup_kept_as_text) << "subjects reach the notifier as plain text, escaped only at the service";

    // With the window in front the mail is announced to the window only.
    w.state->main_window_focused().store(true);
    // Both counts are taken before the delivery, so the change in events and the lack of a new
    // notice are measured against the same moment.
    const std::size_t notices = w.desktop->notices().size();
    const std::size_t changes = w.count("mail:inbox_changed");
    w.peer.lmtp_deliver(w.user, mail("dan@test.local", "Quiet", "<q1@test>"));
    ASSERT_TRUE(w.eventually([&] { return w.count("mail:inbox_changed") > changes; }));
    EXPECT_EQ(w.desktop->notices().size(), notices);
    // The marker still follows the newest mail (it is written after the event).
    EXPECT_TRUE(w.eventually([&] {
        // The new user's INBOX has received four mails, with UIDs 1 to 4, so "4" shows that the
        // marker moved past the mail that raised no desktop notice. The result and the optional
        // are tested before they are dereferenced.
        auto marker = storage::db_get_setting(*w.db, "notified_uid:acc");
        return marker.ok() && *marker && **marker == "4";
    }));
}

TEST(WatcherDovecot, MutedConversationGoesToTheArchiveReadAndBlockedSenderToJunk) {
    DovecotWatch w("mute");
    // The root of the thread is in INBOX before the watcher starts, so it counts as old mail and
    // stays there; the reply delivered later is what the muting acts on.
    w.peer.save(w.user, "INBOX", mail("ann@test.local", "Thread", "<root@test>"));
    // The thread is muted by its root's Message-ID, which the reply carries in References. The
    // blocked entry "@bad.example" has to match the sender's subdomain sub.bad.example as well.
    ASSERT_TRUE(storage::db_set_setting(*w.db, "prefs",
                                        R"({"mutedThreads":["<root@test>"],"mutedArchive":true,"blockedSenders":["@bad.example"]})")
                    .ok());
    // The folder cache is filled before the start so that the Archive and Spam roles are known
    // when mail has to be moved; the Spam role belongs to the folder named Junk.
    std::vector<Folder> folders = {{"INBOX", "INBOX", 0, 1, FolderRole::Inbox, true},
                                   {"Junk", "Junk", 0, 0, FolderRole::Spam, true},
                                   {"Archive", "Archive", 0, 0, FolderRole::Archive, true}};
    ASSERT_TRUE(storage::db_set_cached_folders(*w.db, "acc", folders).ok());
    w.start();
    w.wait_idle();

    w.peer.lmtp_deliver(w.user, mail("bob@test.local", "Re: Thread", "<r1@test>", "<root@test>"));
    w.peer.lmtp_deliver(w.user, mail("spam@sub.bad.example", "Offer", "<s1@test>"));
    w.peer.lmtp_deliver(w.user, mail("cid@test.local", "Hello", "<h1@test>"));
    // Four mails end up as one in Archive (the reply), one in Junk (the offer) and two in INBOX
    // (the old root and Hello).
    ASSERT_TRUE(w.eventually([&] {
        return w.peer.search_uids(w.user, "Archive").size() == 1 && w.peer.search_uids(w.user, "Junk").size() == 1 &&
               w.peer.search_uids(w.user, "INBOX").size() == 2;
    }));
    const auto archived = w.peer.search_uids(w.user, "Archive");
    EXPECT_NE(w.peer.flags_of(w.user, "Archive", archived[0]).find("\\Seen"), std::string::npos);
    // Waiting for the notice about Hello comes first, because the loop below would pass on an
    // empty list without checking anything.
    ASSERT_TRUE(w.eventually([&] { return !w.desktop->notices().empty(); }));
    for (const auto& n : w.desktop->notices()) {
        EXPECT_EQ((n.title + n.body).find("Thread"), std::string::npos) << "a muted conversation is not announced";
        EXPECT_EQ((n.title + n.body).find("Offer"), std::string::npos);
    }
}

TEST(WatcherDovecot, WrongPasswordStopsTheWatcherAndAsksToSignInAgain) {
    DovecotWatch w("refused", false);
    w.start();
    // The clock is never moved here, so a watcher that chose to retry would sit in its back-off
    // and this wait would fail.
    ASSERT_TRUE(w.eventually([&] { return w.watcher.finished(); }));
    EXPECT_EQ(w.names(), (std::vector<std::string>{"mail:auth_failed", "mail:reachability"}));
    EXPECT_EQ(w.state->reauth_accounts(), std::vector<std::string>{"acc"});
}

TEST(WatcherDovecot, Pop3AccountIsPolledAndAnnouncedByCount) {
    DovecotWatch w("pop", true, IncomingProtocol::Pop3);
    // Delivered before the start, so the very first poll finds it and no clock movement is needed
    // for the first notice.
    w.peer.lmtp_deliver(w.user, mail("ann@test.local", "By POP", "<pop1@test>"));
    w.start();
    // The notice comes right after the poll; then the watcher sits in its pause.
    ASSERT_TRUE(w.eventually([&] { return w.desktop->notices().size() == 1; }));
    EXPECT_EQ(w.count("mail:inbox_changed"), 1u);
    w.peer.lmtp_deliver(w.user, mail("bob@test.local", "Again", "<pop2@test>"));
    // The clock moves once the pause is waiting on it; moved earlier, the 299 s would not count
    // towards the pause. One more second then completes the 300 s.
    ASSERT_TRUE(w.advance_when_waiting(299s));
    EXPECT_EQ(w.count("mail:inbox_changed"), 1u) << "the next poll waits 300 s";
    w.clock.advance(1s);
    ASSERT_TRUE(w.eventually([&] { return w.desktop->notices().size() == 2; }));
    EXPECT_EQ(w.count("mail:inbox_changed"), 2u);
    // Ends the test with the watcher back in its pause, not in the middle of a poll.
    ASSERT_TRUE(w.eventually([&] { return w.clock.pending_waits() > 0; }));
}

// The poll that brings a POP3 account's first mails into the store tells it,
// once: the address book is computed again for them (the inbox fetch may
// never come first).
TEST(WatcherDovecot, APop3PollThatBringsTheAccountsFirstMailsTellsItOnce) {
    DovecotWatch w("popfirst", true, IncomingProtocol::Pop3);
    // The callback runs on the runtime's threads while the test thread reads the list, so both
    // sides take this lock.
    std::mutex m;
    std::vector<std::string> told;
    w.watcher = spawn_mailbox_watcher(w.app, w.acc, [&](const std::string& id) {
        std::lock_guard lock(m);
        told.push_back(id);
    });
    const auto told_now = [&] {
        std::lock_guard lock(m);
        return told;
    };
    // An empty mailbox's poll (its end is the first connection's report), then the pause.
    ASSERT_TRUE(w.eventually([&] { return w.count("mail:reachability") == 1; }));
    EXPECT_TRUE(told_now().empty()) << "a poll that brought nothing told it";
    w.peer.lmtp_deliver(w.user, mail("ann@test.local", "First", "<first1@test>"));
    w.peer.lmtp_deliver(w.user, mail("bob@test.local", "Second", "<first2@test>"));
    ASSERT_TRUE(w.advance_when_waiting(kPop3PollEvery));
    ASSERT_TRUE(w.eventually([&] { return w.count("mail:inbox_changed") == 1; }));
    // This check follows the event without waiting, so the call has to be made before the event is
    // emitted. Two mails in one poll still give a single call.
    EXPECT_EQ(told_now(), std::vector<std::string>{"acc"}) << "the first mails' poll did not tell it";

    w.peer.lmtp_deliver(w.user, mail("cid@test.local", "Third", "<first3@test>"));
    ASSERT_TRUE(w.advance_when_waiting(kPop3PollEvery));
    ASSERT_TRUE(w.eventually([&] { return w.count("mail:inbox_changed") == 2; }));
    EXPECT_EQ(told_now(), std::vector<std::string>{"acc"}) << "a later poll told it again";
}

TEST(WatcherDovecot, TheApplicationStateStartsAndRestartsTheWatcher) {
    // Here the fixture receives a spawner, so AppState starts and stops the watcher; the tests
    // above hold the handle themselves.
    struct Restarts : testing::WatchFixture {
        DovecotPeer& peer = DovecotPeer::shared();
        test::DovecotUser user = peer.new_user("restart");
        Restarts()
            : WatchFixture(DovecotPeer::shared().ca_pem(),
                           [](const app::AppHandle& a, const Account& account) { return spawn_mailbox_watcher(a, account); }) {}
        // Blocks the test thread until the task has ended on the runtime, and rethrows an
        // exception that escaped it. After run() returns, a restart or stop has completed.
        void run(Task<void> t) { asio::co_spawn(task_strand(rt.executor()), std::move(t), asio::use_future).get(); }
    } f;
    Account acc = f.account(f.peer.imaps_port(), f.user.name, f.user.password);
    // The mark is set by hand, so its absence after the restart is the restart's doing.
    f.state->add_reauth("acc");
    f.run(f.state->restart_watcher(f.app, acc));
    EXPECT_TRUE(f.state->reauth_accounts().empty()) << "a restart clears the sign-in mark";
    ASSERT_TRUE(f.eventually([&] { return f.count("mail:inbox_changed") == 1; }));
    // The new watcher announces its first connection again.
    f.run(f.state->restart_watcher(f.app, acc));
    ASSERT_TRUE(f.eventually([&] { return f.count("mail:inbox_changed") == 2; }));
    // Two watchers, two first connections: the memory of what was already announced does not pass
    // from the old watcher to the new one.
    EXPECT_EQ(f.count("mail:reachability"), 2u);
    f.run(f.state->stop_watcher(f.app, "acc"));
    // Counted after the stop has completed, so events from the stopping itself are not mistaken
    // for later activity. The new mail would wake a leftover IDLE, and the 600 s a leftover wait
    // up to that length.
    const std::size_t after = f.seen().size();
    f.peer.lmtp_deliver(f.user, mail("ann@test.local", "After the stop", "<stop@test>"));
    f.clock.advance(std::chrono::seconds(600));
    EXPECT_EQ(f.seen().size(), after) << "a stopped watcher reports nothing";
}

}  // namespace
}  // namespace velta::mail
