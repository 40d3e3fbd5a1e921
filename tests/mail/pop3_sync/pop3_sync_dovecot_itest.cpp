// The poll against a real Dovecot over pop3s and STLS into a fresh
// encrypted store: messages, rows and unique ids come in, and the server
// keeps or loses them as the account's POP3 options say, read back with
// doveadm.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "core/ui_language.h"
#include "mail/pop3_sync/pop3_account_lock.h"
#include "mail/pop3_sync/pop3_import.h"
#include "mail/pop3_sync/pop3_poll.h"
#include "storage/db/delivery.h"
#include "storage/db/receipts.h"
#include "storage/storage_test_support.h"
#include "support/dovecot_fixture.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"

namespace velta::pop3 {
namespace {

using test::DovecotPeer;
using test::DovecotUser;
using namespace storage::testing;

// Puts mail into a server mailbox, polls it through a full client and compares the local tables
// with what the server still holds. Client bundles the event loop, the store, the trust settings
// and the account; each poll() is one complete run, and between runs the tests change the options,
// the password or the clock to bring about the next case. This helper derives the Message-ID from
// the subject, so different subjects give messages with different ids.
std::string message(const std::string& subject) {
    return "From: a@test.local\r\nTo: b@test.local\r\nSubject: " + subject + "\r\nMessage-ID: <" + subject +
           "@test.local>\r\nDate: Mon, 7 Feb 2022 10:00:00 +0000\r\n\r\nbody of " + subject + "\r\n";
}

// Everything one account needs for a poll. Members are destroyed in reverse order, which the loop,
// the pool and the directory under the database depend on.
struct Client {
    test::IoLoop loop;
    // The store's work, as in the program. Declared after the loop, so it is
    // joined first: a job ending on it hands its answer to the loop's strand.
    boost::asio::thread_pool pool{1};
    test::ManualClock clock;
    tls::ConnectionContext ctx;
    TempDir dir;
    std::shared_ptr<storage::Db> db;
    Account account;
    std::string password;

    Client(DovecotPeer& peer, const DovecotUser& user, Security sec) : password(user.password) {
        set_ui_language(UiLanguage::English);
        ctx.clock = &clock;
        // Trusts the fixture's own CA, whose certificate is generated for the tests; without it
        // the TLS handshake would be refused.
        ctx.anchors = *tls::TrustAnchors::from_pem(peer.ca_pem());
        ctx.pins = std::make_shared<tls::MemoryPinStore>();
        // A fixed start lets a test move the date by whole days and know exactly how old a
        // download is.
        clock.set_system_now(SystemTime(std::chrono::seconds(1'700'000'000)));
        db = open_or_die(dir.db());
        account.id = "acc";
        add_account(*db, account.id);
        account.email = user.name;
        // The imap_ fields carry the POP3 address here: the account type has one set of server
        // fields for incoming mail.
        account.imap_host = "localhost";
        // STLS begins as plain text on the ordinary port and is upgraded there, while pop3s is
        // encrypted from the first byte and has a port of its own.
        account.imap_port = sec == Security::Starttls ? peer.pop3_port() : peer.pop3s_port();
        account.imap_security = sec;
    }
    // Each poll builds a new store object, so what one run knows of the last has to come from the
    // database, as after a restart of the program.
    Result<Pop3SyncStats> poll() {
        DbPop3Store store(db, account.id);
        // Reads the member when the poll asks for it, so a test can change the password between
        // runs. The coroutine uses the captures of this lambda, which therefore has to live until
        // the poll is over; loop.run() returns only then.
        auto creds = [this]() -> Task<Result<LoginSecret>> { co_return LoginSecret::password(password); };
        Pop3SyncSettings settings;
        settings.blocking = pool.get_executor();
        return loop.run(pop3_poll_task(ctx, store, account, creds, settings));
    }
    std::int64_t count(const std::string& sql) {
        std::int64_t n = -1;
        with(*db, [&](storage::Connection& c) { n = int_of(c, sql); });
        return n;
    }
    std::string text(const std::string& sql) {
        std::string out;
        with(*db, [&](storage::Connection& c) { out = text_of(c, sql); });
        return out;
    }
};

TEST(DovecotPop3Sync, MailComesInAndLeavesAsTheOptionsSay) {
    auto& peer = DovecotPeer::shared();
    // Each mode gets a new user and a new Client, so the counts below start from zero both times.
    for (Security sec : {Security::Ssl, Security::Starttls}) {
        SCOPED_TRACE(static_cast<int>(sec));
        auto user = peer.new_user("pop3sync");
        peer.save(user, "INBOX", message("one"));
        peer.save(user, "INBOX", message("two"));
        Client c(peer, user, sec);

        // Leave on the server (the default): in, recorded, still there.
        auto first = c.poll();
        ASSERT_TRUE(first.ok()) << first.error().text();
        // The fields are new messages, automatic messages, deletions and whether more is waiting.
        EXPECT_EQ(*first, (Pop3SyncStats{2, 0, 0, false}));
        EXPECT_EQ(c.count("SELECT COUNT(*) FROM emails_cache WHERE folder = 'INBOX' AND subject IN ('one', 'two')"), 2);
        EXPECT_EQ(c.count("SELECT COUNT(*) FROM local_messages"), 2);
        EXPECT_EQ(c.count("SELECT COUNT(*) FROM pop3_uidl"), 2);
        EXPECT_EQ(peer.mailbox_status(user, "INBOX").at("messages"), "2");
        EXPECT_TRUE(pop3_last_sync(c.account.id).has_value());

        // Nothing new: nothing downloaded twice.
        peer.save(user, "INBOX", message("three"));
        auto second = c.poll();
        ASSERT_TRUE(second.ok()) << second.error().text();
        EXPECT_EQ(second->new_count, 1u);
        EXPECT_EQ(c.count("SELECT COUNT(*) FROM local_messages"), 3);

        // After 14 days: gone once the clock says they are old enough.
        c.account.pop3.delete_after_days = 14;
        // All three messages were recorded at the same clock reading, so this one step brings each
        // to exactly 14 days. The limit itself already counts as old enough.
        c.clock.set_system_now(c.clock.system_now() + std::chrono::hours(24 * 14));
        auto aged = c.poll();
        ASSERT_TRUE(aged.ok()) << aged.error().text();
        EXPECT_EQ(aged->deleted_count, 3u);
        EXPECT_EQ(peer.mailbox_status(user, "INBOX").at("messages"), "0");
        // Once deleted on the server, an id is forgotten; the rows and bytes of the message are a
        // separate matter and stay.
        EXPECT_EQ(c.count("SELECT COUNT(*) FROM pop3_uidl"), 0);
        EXPECT_EQ(c.count("SELECT COUNT(*) FROM emails_cache WHERE folder = 'INBOX'"), 3);  // the local copies stay

        // Leave on the server false: deleted in the run that downloads it.
        c.account.pop3 = Pop3Options{false, std::nullopt};
        peer.save(user, "INBOX", message("four"));
        auto gone = c.poll();
        ASSERT_TRUE(gone.ok()) << gone.error().text();
        // One new and one deleted in the same run: the message is removed only after its local
        // copy is stored.
        EXPECT_EQ(*gone, (Pop3SyncStats{1, 0, 1, false}));
        EXPECT_EQ(peer.mailbox_status(user, "INBOX").at("messages"), "0");
    }
}

TEST(DovecotPop3Sync, AFailedRunDeletesNothing) {
    auto& peer = DovecotPeer::shared();
    auto user = peer.new_user("pop3fail");
    peer.save(user, "INBOX", message("kept"));
    Client c(peer, user, Security::Ssl);
    // Deletion is switched on, so a message still on the server afterwards was kept because the
    // run failed and not because of the options.
    c.account.pop3.leave_on_server = false;
    c.password = "wrong";
    auto r = c.poll();
    ASSERT_FALSE(r.ok());
    // The error has to be recognisable as a wrong password, and not merely as a failed run.
    EXPECT_TRUE(r.error().is_refused_sign_in()) << r.error().text();
    EXPECT_EQ(peer.mailbox_status(user, "INBOX").at("messages"), "1");
    EXPECT_EQ(c.count("SELECT COUNT(*) FROM local_messages"), 0);
}

// A read receipt and a delivery report that come in over POP3 are believed
// only for a message this account sent with that request, to that recipient.
TEST(DovecotPop3Sync, ReceiptsAndReportsCountOnlyForWhatTheAccountAsked) {
    auto& peer = DovecotPeer::shared();
    auto user = peer.new_user("pop3reports");
    auto receipt = [](const std::string& reader, const std::string& id) {
        return "From: " + reader + "\r\nTo: me@test.local\r\nSubject: Read: hi\r\nMessage-ID: <mdn-" + reader + "-" + id +
               ">\r\nMIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=disposition-notification; "
               "boundary=b\r\n\r\n--b\r\nContent-Type: message/disposition-notification\r\n\r\nFinal-Recipient: rfc822;" +
               reader + "\r\nOriginal-Message-ID: <" + id + ">\r\nDisposition: manual-action/MDN-sent-manually; displayed"
               "\r\n\r\n--b--\r\n";
    };
    auto report = [](const std::string& who, const std::string& id) {
        return "From: MAILER-DAEMON@mx.test.local\r\nTo: me@test.local\r\nSubject: Undelivered Mail\r\n"
               "Message-ID: <notice-" + who + ">\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/report; report-type=delivery-status; boundary=b\r\n\r\n--b\r\n"
               "Content-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx\r\n\r\nFinal-Recipient: rfc822; " +
               who + "\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n--b\r\nContent-Type: text/rfc822-headers\r\n\r\n"
               "Message-ID: <" + id + ">\r\n\r\n--b--\r\n";
    };
    // Five messages, of which the first and the fourth match a saved request. The others name
    // another reader, a message never sent, or another recipient.
    peer.save(user, "INBOX", receipt("ann@x.example", "r1@test.local"));
    peer.save(user, "INBOX", receipt("eve@x.example", "r1@test.local"));
    peer.save(user, "INBOX", receipt("ann@x.example", "never-sent@test.local"));
    peer.save(user, "INBOX", report("bob@x.example", "d1@test.local"));
    peer.save(user, "INBOX", report("carol@x.example", "d1@test.local"));
    Client c(peer, user, Security::Ssl);
    // The requests have to be in the database before the poll, because reports are matched while
    // they are imported.
    ASSERT_TRUE(storage::db_save_requested_receipt(*c.db, "acc", "<r1@test.local>", {"ann@x.example"}, 1).ok());
    ASSERT_TRUE(storage::db_save_delivery_request(*c.db, "acc", "<d1@test.local>", {"bob@x.example"}, 1).ok());

    auto polled = c.poll();
    ASSERT_TRUE(polled.ok()) << polled.error().text();
    // All five count as automatic: that follows from the kind of mail, whether or not a request
    // matches it.
    EXPECT_EQ(polled->automatic_count, 5u);
    EXPECT_EQ(c.count("SELECT COUNT(*) FROM read_receipts"), 1);
    EXPECT_EQ(c.text("SELECT recipient FROM read_receipts WHERE message_id = 'r1@test.local'"), "ann@x.example");
    EXPECT_EQ(c.count("SELECT COUNT(*) FROM delivery_reports"), 1);
    EXPECT_EQ(c.text("SELECT recipient || ' ' || status FROM delivery_reports WHERE message_id = 'd1@test.local'"),
              "bob@x.example 5.1.1");
}

}  // namespace
}  // namespace velta::pop3
