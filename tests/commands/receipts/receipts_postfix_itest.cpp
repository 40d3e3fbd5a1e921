// What comes back for sent mail, end to end through the private Postfix and
// Dovecot: Postfix's own failure report for a recipient the mail store
// refuses, read by the delivery scan; a read receipt answered by the
// recipient's account and found by the sender's receipt scan; the DSN probe.
#include <gtest/gtest.h>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/email/postfix_harness.h"
#include "commands/email_send_commands.h"
#include "commands/receipt_commands.h"
#include "mail/delivery/delivery_scan.h"
#include "mail/imap/connect.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/summary_fetch.h"
#include "mail/receipts/receipt_scan.h"
#include "mail/smtp/tls_wire.h"
#include "storage/db/delivery.h"
#include "storage/db/receipts.h"
#include "support/dovecot_fixture.h"
#include "support/postfix_fixture.h"

namespace velta::commands {
namespace {

using namespace testing;
using test::DovecotUser;
using test::PostfixPeer;

// A harness signed in as `user` of the refusing Postfix's mail store.
struct PostfixAccount {
    PostfixPeer& postfix = PostfixPeer::shared_refusing();
    MailHarness h;
    DovecotUser user;
    Account account;

    explicit PostfixAccount(const std::string& prefix) : user(postfix.new_user(prefix)) {
        account = use_postfix_account(h, postfix, user);
    }

    std::unique_ptr<imap::ImapSession> inbox_session() {
        const LoginSecret secret = LoginSecret::password(user.password);
        auto r = h.run(imap::imap_connect(h.env.tls, account, secret));
        EXPECT_TRUE(r.ok()) << r.error().text();
        if (!r.ok()) return nullptr;
        auto session = std::move(*r);
        const auto inbox = imap::MailboxName::wire("INBOX");
        auto selected = h.run(imap::imap_select(*session, inbox));
        EXPECT_TRUE(selected.ok());
        return session;
    }
    Result<SentCopyOutcome> send(NewEmail e) { return h.run(send_email_body(h.env, {"acc", std::move(e), {}, {}})); }
};

TEST(ReceiptsThroughPostfix, PostfixReportsAreStoredPerRecipient) {
    PostfixAccount a("dsnfrom");
    DovecotUser reader = a.postfix.new_user("dsnto");
    const std::string refused = "nobody-at-all@" + PostfixPeer::refusing_domain();
    NewEmail e;
    e.to = {refused, reader.name};
    e.subject = "Will bounce";
    e.body_text = "Hello";
    e.request_delivery_notification = true;
    auto sent = a.send(e);
    ASSERT_TRUE(sent.ok()) << sent.error().text() << "\n" << a.postfix.maillog();
    // Postfix's failure report for one, its success notice for the other.
    auto inbox = a.postfix.wait_for_messages(a.user, 2);
    ASSERT_EQ(inbox.size(), 2u) << a.postfix.maillog();

    // A crafted report naming a message this account never sent.
    a.postfix.mailstore().save(
        a.user, "INBOX",
        "From: MAILER-DAEMON@evil.example\r\nSubject: Undelivered Mail Returned to Sender\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b\"\r\n\r\n--b\r\n"
        "Content-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; evil\r\n\r\nFinal-Recipient: rfc822; "
        "ceo@example.com\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n--b\r\nContent-Type: text/rfc822-headers\r\n\r\n"
        "Message-ID: <never-sent@test.local>\r\n\r\n--b--\r\n");

    // Postfix's notices are automatic mail like any fetched summary says.
    auto session = a.inbox_session();
    ASSERT_TRUE(session);
    const std::string folder = "INBOX";
    const std::vector<std::uint32_t> uids = a.postfix.mailstore().search_uids(a.user, folder);
    auto summaries = a.h.run(imap::imap_fetch_headers(*session, folder, uids));
    ASSERT_TRUE(summaries.ok());
    ASSERT_EQ(summaries->size(), 3u);
    for (const auto& s : *summaries) EXPECT_EQ(s.kind, "dsn") << s.subject.value_or("");

    // The watcher step on the application's own state and events.
    Runtime rt{1, 1};
    std::vector<std::string> events;
    app::AppHandle app{rt, [&events](std::string_view name, std::string_view payload) -> Result<Unit> {
                           events.push_back(std::string(name) + " " + std::string(payload));
                           return Unit{};
                       }};
    app.manage(app::AppState::create(a.h.dir.path()));
    app.state()->startup()->fill_database(a.h.db);
    a.h.run(mail::run_delivery_scan(app, a.account, *session));
    EXPECT_EQ(events, (std::vector<std::string>{"mail:receipts_changed {\"accountId\":\"acc\"}"}));

    auto rows = storage::db_list_delivery_reports(*a.h.db, "acc");
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 2u) << a.postfix.fetch_raw(a.user, inbox[0]);
    std::map<std::string, DeliveryReport> by_recipient;
    for (const auto& r : *rows) {
        EXPECT_NE(r.message_id.find('@'), std::string::npos);
        EXPECT_NE(r.message_id, "never-sent@test.local");
        by_recipient[r.report.recipient] = r.report;
    }
    ASSERT_TRUE(by_recipient.count(refused));
    EXPECT_EQ(by_recipient[refused].action, "failed");
    EXPECT_EQ(by_recipient[refused].status.substr(0, 2), "5.");
    ASSERT_TRUE(by_recipient.count(reader.name));
    // Dovecot's LMTP takes no DSN request of its own: Postfix says relayed.
    EXPECT_EQ(by_recipient[reader.name].action, "relayed");
    EXPECT_EQ(by_recipient[reader.name].status.substr(0, 2), "2.");

    // Nothing new: no event, nothing changed.
    events.clear();
    a.h.run(mail::run_delivery_scan(app, a.account, *session));
    EXPECT_TRUE(events.empty());
}

TEST(ReceiptsThroughPostfix, AnsweredReceiptIsFoundByTheSender) {
    PostfixAccount a("mdnfrom");
    PostfixAccount b("mdnto");
    NewEmail e;
    e.to = {"Reader <" + b.user.name + ">"};
    e.subject = "Please confirm";
    e.body_text = "Hello";
    e.request_read_receipt = true;
    auto sent = a.send(e);
    ASSERT_TRUE(sent.ok()) << sent.error().text();
    auto delivered = a.postfix.wait_for_messages(b.user, 1);
    ASSERT_EQ(delivered.size(), 1u) << a.postfix.maillog();
    b.h.cache("INBOX", delivered[0]);

    auto answered = b.h.run(answer_read_receipt_body(b.h.env, {"acc", "INBOX", delivered[0]}, true));
    ASSERT_TRUE(answered.ok()) << answered.error().text();
    EXPECT_EQ(b.h.column("INBOX", delivered[0], "mdn_sent"), 1);
    EXPECT_NE(a.postfix.mailstore().flags_of(b.user, "INBOX", delivered[0]).find("$MDNSent"), std::string::npos);

    auto receipts = a.postfix.wait_for_messages(a.user, 1);
    ASSERT_EQ(receipts.size(), 1u) << a.postfix.maillog();
    auto session = a.inbox_session();
    ASSERT_TRUE(session);
    EXPECT_TRUE(a.h.run(mail::scan_read_receipts_in({a.h.db, a.h.pool.get_executor(), &a.h.clock}, a.account, *session)));
    auto stored = storage::db_list_read_receipts(*a.h.db, "acc");
    ASSERT_TRUE(stored.ok());
    ASSERT_EQ(stored->size(), 1u);
    ASSERT_EQ((*stored)[0].reads.size(), 1u);
    EXPECT_EQ((*stored)[0].reads[0].recipient, b.user.name);
    EXPECT_EQ((*stored)[0].reads[0].disposition, "displayed");
    // The receipt itself was not marked read by the scan.
    EXPECT_EQ(a.postfix.mailstore().flags_of(a.user, "INBOX", receipts[0]).find("\\Seen"), std::string::npos);
}

TEST(ReceiptsThroughPostfix, DsnProbeThroughTheDispatcherBody) {
    PostfixAccount a("probe");
    auto yes = a.h.run(smtp_supports_dsn_body(a.h.env, "acc"));
    ASSERT_TRUE(yes.ok()) << yes.error().text();
    EXPECT_TRUE(*yes);

    // The same account moved to the port that hides DSN.
    Account hidden = a.account;
    hidden.smtp_port = a.postfix.no_dsn_port();
    ASSERT_TRUE(storage::db_upsert_account(*a.h.db, hidden).ok());
    auto no = a.h.run(smtp_supports_dsn_body(a.h.env, "acc"));
    ASSERT_TRUE(no.ok());
    EXPECT_FALSE(*no);

    // A silent server: false once the 10 s limit passes.
    test::FakeImapServer silent(a.h.loop.executor(), test::FakeImapServer::Mode::Plain);
    silent.silent();
    Account quiet = a.account;
    quiet.smtp_port = silent.port();
    ASSERT_TRUE(storage::db_upsert_account(*a.h.db, quiet).ok());
    std::optional<Result<bool>> slot;
    a.h.loop.start(smtp_supports_dsn_body(a.h.env, "acc"), slot);
    ASSERT_TRUE(a.h.loop.turn_until([&] { return a.h.clock.pending_waits() > 0 || slot.has_value(); }));
    EXPECT_FALSE(slot.has_value());
    a.h.clock.advance(std::chrono::seconds(10));
    ASSERT_TRUE(a.h.loop.turn_until([&] { return slot.has_value(); }));
    ASSERT_TRUE(slot->ok());
    EXPECT_FALSE(**slot);
}

}  // namespace
}  // namespace velta::commands
