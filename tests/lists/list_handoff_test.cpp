// The watcher's hand-offs to the lists feature: the list-command mark kept
// with UIDVALIDITY, command mails forwarded once (and not when DMARC
// failed), and bounces suppressing only the subscriber a sent message went to.

#include <gtest/gtest.h>

#include <set>

#include "commands/list_bounce_scan.h"
#include "commands/list_mail_command_backlog.h"
#include "commands/list_mail_command_task.h"
#include "json/parse.h"
#include "json/writer.h"
#include "lists/lists_fixture.h"
#include "mail/watch/list_command_handoff.h"
#include "mail/watch/watch_session.h"
#include "storage/db/newsletter.h"
#include "support/log_capture.h"

namespace velta::lists {
namespace {

using namespace testing;
using mail::ListCommandMark;
using mail::StoredListMark;

TEST(ListCommandMark, NeverMovesBackWithinOneMailboxAndRestartsOnANewOne) {
    struct Case {
        std::optional<std::string> uid, validity;
        ListCommandMark store;
        std::string want_uid, want_validity;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, {100, 7}, "100", "7"},
        {"150", "7", {120, 7}, "150", "7"},    // a batch finishing late does not go back
        {"150", "7", {180, 7}, "180", "7"},
        {"150", "7", {20, 8}, "20", "8"},      // INBOX recreated: the old UIDs mean nothing
        {"150", std::nullopt, {120, 7}, "150", "7"},  // a mark kept before UIDVALIDITY was
        {"abc", "7", {30, 7}, "30", "7"},
    };
    storage::testing::TempDir dir;
    auto db = storage::testing::open_or_die(dir.path() / "m.db");
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "acc-" + std::to_string(++n);
        if (c.uid) {
            ASSERT_TRUE(storage::db_set_setting(*db, mail::list_commands_uid_key(id), *c.uid).ok());
        }
        if (c.validity) {
            ASSERT_TRUE(storage::db_set_setting(*db, mail::list_commands_validity_key(id), *c.validity).ok());
        }
        ASSERT_TRUE(mail::store_list_command_mark(*db, id, c.store).ok());
        EXPECT_EQ(storage::db_get_setting(*db, mail::list_commands_uid_key(id)).value(), c.want_uid) << n;
        EXPECT_EQ(storage::db_get_setting(*db, mail::list_commands_validity_key(id)).value(), c.want_validity) << n;
    }
}

TEST(ListCommandMark, CatchUpStartsOnlyFromAMarkOfThisMailboxBelowTheSession) {
    struct Case {
        StoredListMark stored;
        ListCommandMark session;
        std::optional<std::uint32_t> from;
    };
    const std::vector<Case> cases = {
        {{100, 7}, {150, 7}, 100},
        {{100, std::nullopt}, {150, 7}, 100},
        {{100, 6}, {150, 7}, std::nullopt},
        {{150, 7}, {150, 7}, std::nullopt},
        {{std::nullopt, 7}, {150, 7}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mail::list_catch_up_from(c.stored, c.session), c.from);
}

EmailSummary summary(std::uint32_t uid, std::string subject, std::string from, std::optional<std::string> name = {}) {
    EmailSummary s;
    s.uid = uid;
    s.folder = "INBOX";
    s.subject = std::move(subject);
    s.from_addr = std::move(from);
    s.from_name = std::move(name);
    s.message_id = "<m" + std::to_string(uid) + "@example.net>";
    return s;
}

std::string message_with_dmarc(std::string_view verdict) {
    return "Authentication-Results: mx.example.org; dmarc=" + std::string(verdict) +
           " header.from=example.net\r\nFrom: x@example.net\r\nSubject: subscribe club\r\n\r\nhi\r\n";
}

// The account whose inbox receives the lists' command mails.
Account command_account(std::string email = "lists@example.org") {
    Account account;
    account.id = "acc-cmd";
    account.email = std::move(email);
    account.imap_host = "imap.example.org";
    return account;
}

// Every command mail fetched passes its provider's DMARC check.
Task<Result<std::string>> fetch_passing(std::uint32_t) { co_return message_with_dmarc("pass"); }

// Whom the forwarded command mails were from, in order.
// A passing message for every UID but those in `unreadable`, read as it is at each fetch.
commands::RawMessageFetch fetch_failing_on(const std::set<std::uint32_t>& unreadable) {
    return [&unreadable](std::uint32_t uid) -> Task<Result<std::string>> {
        if (unreadable.count(uid)) co_return AppError::message("connection reset");
        co_return message_with_dmarc("pass");
    };
}

std::vector<std::string> forwarded_emails(ListsFixture& f) {
    std::vector<std::string> out;
    for (const auto& [list, body] : f.services.with_model([](auto& m) { return m.mail_commands; }))
        out.push_back(body.find("email")->as_string());
    return out;
}

TEST(ListCommandMails, ForwardsEachCommandOnceAndSkipsForgedSenders) {
    ListsFixture f;
    const Account account = command_account("Lists@example.org");
    std::vector<EmailSummary> batch = {
        summary(10, "Inscription annonces", "Jo@Example.net", std::string("Jo\r\nDoe")),
        summary(11, "subscribe annonces", "lists@EXAMPLE.org"),  // our own mail
        summary(12, "désinscription", "ann@example.net"),        // two lists, none named
        summary(13, "subscribe club", "x@example.net"),          // DMARC failed at our provider
        summary(14, "Réunion demain", "ann@example.net"),
    };
    commands::RawMessageFetch fetch = [](std::uint32_t uid) -> Task<Result<std::string>> {
        co_return message_with_dmarc(uid == 13 ? "fail" : "pass");
    };
    f.run(commands::process_list_command_mails(f.app, account, batch, ListCommandMark{15, 9}, fetch));

    const auto forwarded = f.services.with_model([](auto& m) { return m.mail_commands; });
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].first, "list-annonces");
    EXPECT_EQ(json::to_text(forwarded[0].second),
              R"({"action":"subscribe","email":"Jo@Example.net","messageId":"<m10@example.net>","name":"Jo  Doe"})");
    const auto events = f.events_named("lists:mail_command");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second,
              R"({"listName":"Annonces du club","action":"subscribe","email":"jo@example.net","result":"confirmation_sent"})");
    EXPECT_EQ(storage::db_get_setting(*f.db(), mail::list_commands_uid_key("acc-cmd")).value(), "15");
    EXPECT_EQ(storage::db_get_setting(*f.db(), mail::list_commands_validity_key("acc-cmd")).value(), "9");

    // An account that is no list's command address forwards nothing and keeps no mark.
    Account other = account;
    other.id = "acc-other";
    other.email = "someone@example.org";
    f.run(commands::process_list_command_mails(f.app, other, batch, ListCommandMark{15, 9}, fetch));
    EXPECT_EQ(f.services.with_model([](auto& m) { return m.mail_commands.size(); }), 1u);
    EXPECT_FALSE(storage::db_get_setting(*f.db(), mail::list_commands_uid_key("acc-other")).value());
}

// A command mail whose message cannot be read (to check its DMARC result)
// is not handled: the mark stays below it, the next round tries it again
// first, a catch-up reading again from the mark forwards nothing twice, and
// after its last try the user is told it was not sent.
TEST(ListCommandMails, AnUnreadableCommandMailHoldsTheMarkAndIsTriedAgain) {
    ListsFixture f;
    const Account account = command_account();
    std::set<std::uint32_t> unreadable = {11};
    const commands::RawMessageFetch fetch = fetch_failing_on(unreadable);
    auto forwarded = [&f] { return forwarded_emails(f); };
    auto mark = [&f] { return storage::db_get_setting(*f.db(), mail::list_commands_uid_key("acc-cmd")).value(); };
    auto round = [&](std::vector<EmailSummary> batch, std::uint32_t next) {
        f.run(commands::process_list_command_mails(f.app, account, std::move(batch), ListCommandMark{next, 9}, fetch));
    };

    round({summary(10, "subscribe annonces", "a@example.net"), summary(11, "subscribe annonces", "b@example.net"),
           summary(12, "subscribe annonces", "c@example.net")},
          13);
    EXPECT_EQ(forwarded(), (std::vector<std::string>{"a@example.net", "c@example.net"}));
    EXPECT_EQ(mark(), "11");
    EXPECT_EQ(f.events_named("lists:mail_command").size(), 2u);

    // After a restart the session's catch-up reads again from the mark.
    unreadable.clear();
    round({summary(11, "subscribe annonces", "b@example.net"), summary(12, "subscribe annonces", "c@example.net"),
           summary(13, "unsubscribe annonces", "d@example.net")},
          14);
    EXPECT_EQ(forwarded(), (std::vector<std::string>{"a@example.net", "c@example.net", "b@example.net", "d@example.net"}));
    EXPECT_EQ(mark(), "14");

    // One that stays unreadable is tried in every round, then given up.
    unreadable = {21};
    round({summary(20, "subscribe annonces", "e@example.net"), summary(21, "subscribe annonces", "f@example.net")}, 22);
    EXPECT_EQ(mark(), "21");
    for (std::uint32_t r = 2; r <= commands::kListCommandTries; ++r) {
        EXPECT_EQ(mark(), "21") << "round " << r;
        round({}, 22);
    }
    EXPECT_EQ(mark(), "22");
    EXPECT_EQ(forwarded().size(), 5u);
    const auto events = f.events_named("lists:mail_command");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().second,
              R"({"listName":"Annonces du club","action":"subscribe","email":"f@example.net","result":"error: connection reset"})");
}

// A backlog that cannot be read forwards nothing: the round stores no mark,
// so the next catch-up reads the same mails again and forwards them then.
TEST(ListCommandMails, ABacklogThatCannotBeReadForwardsNothingUntilItCan) {
    ListsFixture f;
    const Account account = command_account();
    const commands::RawMessageFetch fetch = fetch_passing;
    auto forwarded = [&f] { return f.services.with_model([](auto& m) { return m.mail_commands.size(); }); };
    const std::vector<EmailSummary> batch = {summary(10, "subscribe annonces", "a@example.net")};
    // Stored bytes that are no UTF-8 text: the store answers an error.
    storage::testing::with(*f.db(), [](storage::Connection& c) {
        storage::testing::exec(c, "INSERT INTO vltr_settings (key, value) VALUES ('listes_cmd_attente:acc-cmd', "
                                  "CAST(x'ff' AS TEXT))");
    });

    f.run(commands::process_list_command_mails(f.app, account, batch, ListCommandMark{11, 9}, fetch));
    EXPECT_EQ(forwarded(), 0u);
    EXPECT_FALSE(storage::db_get_setting(*f.db(), mail::list_commands_uid_key("acc-cmd")).value());

    storage::testing::with(*f.db(), [](storage::Connection& c) {
        storage::testing::exec(c, "DELETE FROM vltr_settings WHERE key = 'listes_cmd_attente:acc-cmd'");
    });
    f.run(commands::process_list_command_mails(f.app, account, batch, ListCommandMark{11, 9}, fetch));
    EXPECT_EQ(forwarded(), 1u);
    EXPECT_EQ(storage::db_get_setting(*f.db(), mail::list_commands_uid_key("acc-cmd")).value(), "11");
}

// One held command mail that cannot be read is logged and set aside: kept
// in the backlog and never forwarded, while the other held mails and the
// new ones go on; what a stored round forwarded a catch-up never sends again.
TEST(ListCommandMails, AnUnreadableHeldMailIsSetAsideAndTheOthersGoOn) {
    test::LogCapture& log = test::LogCapture::get();
    ListsFixture f;
    const Account account = command_account();
    const commands::RawMessageFetch fetch = fetch_passing;
    auto forwarded = [&f] { return forwarded_emails(f); };
    const std::string unreadable = R"({"uid":"eleven","tries":1,"subject":"subscribe annonces"})";
    ASSERT_TRUE(storage::db_set_setting(*f.db(), commands::list_commands_backlog_key("acc-cmd"),
                                        R"({"uidvalidity":9,"reached":13,"held":[)" + unreadable +
                                            R"(,{"uid":12,"tries":1,"subject":"subscribe annonces",)"
                                            R"("fromAddr":"b@example.net","fromName":null,"messageId":"<m12@x>"}]})")
                    .ok());
    ASSERT_TRUE(storage::db_set_setting(*f.db(), mail::list_commands_uid_key("acc-cmd"), "12").ok());
    const std::size_t mark = log.mark();
    const std::vector<EmailSummary> batch = {summary(12, "subscribe annonces", "b@example.net"),
                                             summary(13, "subscribe annonces", "c@example.net")};
    f.run(commands::process_list_command_mails(f.app, account, batch, ListCommandMark{14, 9}, fetch));
    EXPECT_EQ(forwarded(), (std::vector<std::string>{"b@example.net", "c@example.net"}));
    EXPECT_NE(log.since(mark).find("commande par mail en attente illisible sur lists@example.org, mise de côté"),
              std::string::npos)
        << log.since(mark);
    const auto kept = storage::db_get_setting(*f.db(), commands::list_commands_backlog_key("acc-cmd")).value();
    ASSERT_TRUE(kept);
    EXPECT_NE(kept->find(R"("uid":"eleven")"), std::string::npos) << *kept;
    EXPECT_EQ(storage::db_get_setting(*f.db(), mail::list_commands_uid_key("acc-cmd")).value(), "14");

    // The next rounds go on; the catch-up of the same mails sends nothing again.
    f.run(commands::process_list_command_mails(f.app, account, batch, ListCommandMark{14, 9}, fetch));
    f.run(commands::process_list_command_mails(f.app, account, {summary(14, "unsubscribe annonces", "d@example.net")},
                                               ListCommandMark{15, 9}, fetch));
    EXPECT_EQ(forwarded(), (std::vector<std::string>{"b@example.net", "c@example.net", "d@example.net"}));
    EXPECT_NE(storage::db_get_setting(*f.db(), commands::list_commands_backlog_key("acc-cmd")).value().value_or(""),
              "");
}

// A backlog value that does not parse (cut short, or not of the form this
// file writes) is logged and set aside whole, never overwritten; the rounds
// go on from the mark, which stayed below the mails it held.
TEST(ListCommandMails, ABacklogThatDoesNotParseIsSetAsideAndTheRoundsGoOn) {
    test::LogCapture& log = test::LogCapture::get();
    const std::vector<std::string> values = {
        R"({"uidvalidity":9,"reached":13,"held":[{"uid":12,"tries":1,"subject":"subscribe annonces")",
        R"({"uidvalidity":9,"reached":13,"held":{"uid":12},"aside":[{"uid":"x"}]})",
        R"(["held"])",
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        ListsFixture f;
        const Account account = command_account();
        const commands::RawMessageFetch fetch = fetch_passing;
        auto forwarded = [&f] { return f.services.with_model([](auto& m) { return m.mail_commands.size(); }); };
        const std::string key = commands::list_commands_backlog_key("acc-cmd");
        ASSERT_TRUE(storage::db_set_setting(*f.db(), key, value).ok());
        ASSERT_TRUE(storage::db_set_setting(*f.db(), mail::list_commands_uid_key("acc-cmd"), "12").ok());
        const std::size_t mark = log.mark();
        f.run(commands::process_list_command_mails(f.app, account, {summary(12, "subscribe annonces", "b@example.net")},
                                                   ListCommandMark{13, 9}, fetch));
        EXPECT_EQ(forwarded(), 1u);
        EXPECT_NE(log.since(mark).find("illisible"), std::string::npos) << log.since(mark);
        EXPECT_NE(log.since(mark).find(json::to_text(json::Value(value))), std::string::npos) << log.since(mark);
        EXPECT_EQ(storage::db_get_setting(*f.db(), mail::list_commands_uid_key("acc-cmd")).value(), "13");

        // Later rounds keep it as it was set aside.
        f.run(commands::process_list_command_mails(f.app, account, {summary(13, "unsubscribe annonces", "c@example.net")},
                                                   ListCommandMark{14, 9}, fetch));
        EXPECT_EQ(forwarded(), 2u);
        const auto kept = storage::db_get_setting(*f.db(), key).value();
        ASSERT_TRUE(kept);
        auto parsed = json::parse(*kept);
        ASSERT_TRUE(parsed.ok()) << *kept;
        const json::Value* aside = parsed->find("aside");
        ASSERT_TRUE(aside && aside->is_array()) << *kept;
        ASSERT_EQ(aside->as_array().size(), 1u) << *kept;
        const json::Value* text = aside->as_array()[0].find("backlog");
        ASSERT_TRUE(text && text->is_string()) << *kept;
        EXPECT_EQ(text->as_string(), value);
    }
}

// A held list cut short after its round was stored loses only the mails it
// held: the catch-up that reads again from the mark, which stayed below
// them, forwards nothing that round had forwarded.
TEST(ListCommandMails, AHeldListThatNoLongerParsesLosesOnlyItself) {
    ListsFixture f;
    const Account account = command_account();
    std::set<std::uint32_t> unreadable = {11};
    const commands::RawMessageFetch fetch = fetch_failing_on(unreadable);
    f.run(commands::process_list_command_mails(
        f.app, account,
        {summary(10, "subscribe annonces", "a@example.net"), summary(11, "subscribe annonces", "b@example.net"),
         summary(12, "subscribe annonces", "c@example.net")},
        ListCommandMark{13, 9}, fetch));
    ASSERT_EQ(forwarded_emails(f), (std::vector<std::string>{"a@example.net", "c@example.net"}));
    const std::string key = commands::list_commands_backlog_key("acc-cmd");
    const std::string stored = storage::db_get_setting(*f.db(), key).value().value_or("");
    ASSERT_FALSE(stored.empty());
    ASSERT_TRUE(storage::db_set_setting(*f.db(), key, stored.substr(0, stored.size() / 2)).ok());

    unreadable.clear();
    f.run(commands::process_list_command_mails(
        f.app, account,
        {summary(11, "subscribe annonces", "b@example.net"), summary(12, "subscribe annonces", "c@example.net"),
         summary(13, "unsubscribe annonces", "d@example.net")},
        ListCommandMark{14, 9}, fetch));
    EXPECT_EQ(forwarded_emails(f), (std::vector<std::string>{"a@example.net", "c@example.net", "d@example.net"}));
    EXPECT_EQ(storage::db_get_setting(*f.db(), mail::list_commands_uid_key("acc-cmd")).value(), "14");
}

// A backlog value that holds how far the rounds got beside its held mails,
// as older versions stored it, is still read whole.
TEST(ListCommandMails, ABacklogWithItsPointInsideIsStillRead) {
    ListsFixture f;
    const Account account = command_account();
    ASSERT_TRUE(storage::db_set_setting(*f.db(), commands::list_commands_backlog_key("acc-cmd"),
                                        R"({"uidvalidity":9,"reached":13,"held":[{"uid":11,"tries":1,)"
                                        R"("subject":"subscribe annonces","fromAddr":"b@example.net",)"
                                        R"("fromName":null,"messageId":"<m11@x>"}],"aside":[]})")
                    .ok());
    ASSERT_TRUE(storage::db_set_setting(*f.db(), mail::list_commands_uid_key("acc-cmd"), "11").ok());
    f.run(commands::process_list_command_mails(
        f.app, account,
        {summary(11, "subscribe annonces", "b@example.net"), summary(12, "subscribe annonces", "c@example.net"),
         summary(13, "unsubscribe annonces", "d@example.net")},
        ListCommandMark{14, 9}, fetch_passing));
    EXPECT_EQ(forwarded_emails(f), (std::vector<std::string>{"b@example.net", "d@example.net"}));
    EXPECT_EQ(storage::db_get_setting(*f.db(), mail::list_commands_uid_key("acc-cmd")).value(), "14");
}

std::string bounce_report(std::string_view failed, std::string_view list_id, std::string_view message_id) {
    return "From: MAILER-DAEMON@mx.example.org\r\n"
           "To: club@example.org\r\n"
           "Subject: Undelivered Mail Returned to Sender\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nIt bounced.\r\n"
           "--b\r\nContent-Type: message/delivery-status\r\n\r\n"
           "Reporting-MTA: dns; mx.example.org\r\n\r\n"
           "Final-Recipient: rfc822; " + std::string(failed) + "\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n"
           "--b\r\nContent-Type: text/rfc822-headers\r\n\r\n"
           "From: Le club <club@example.org>\r\nList-Id: " + std::string(list_id) + "\r\n"
           "Message-ID: <" + std::string(message_id) + ">\r\nSubject: Nouvelles\r\n\r\n"
           "--b--\r\n";
}

TEST(ListBounces, OnlyTheSubscriberTheBouncedMessageWentToIsSuppressed) {
    auto model = model_with_lists();
    model.lists[0].subscribers[1].email = "Bob@Example.NET";  // the service keeps the address as typed
    ListsFixture f(std::move(model));
    Account account;
    account.id = "acc-1";
    account.email = "club@example.org";
    const NewsletterJob j = annonces_job("job-1", "done");
    ASSERT_TRUE(storage::db_insert_newsletter_job(*f.db(), j).ok());
    ASSERT_TRUE(storage::db_record_newsletter_result(*f.db(), "job-1", "sub-2", true, "to-bob@example.org").ok());
    ASSERT_TRUE(storage::db_record_newsletter_result(*f.db(), "job-1", "sub-1", true, "to-ann@example.org").ok());

    const std::string list_id = "<ANNONCES.lists.example.org>";
    std::vector<std::string> raws = {
        bounce_report("ann@example.net", list_id, "forged@elsewhere"),    // no message of ours
        bounce_report("ann@example.net", list_id, "to-bob@example.org"),  // bob's message, ann's address
        bounce_report("bob@example.net", list_id, "to-bob@example.org"),  // the real one
    };
    f.run(commands::suppress_list_bounces(f.app, account, raws));

    const auto subs = f.services.with_model([](auto& m) { return m.lists[0].subscribers; });
    EXPECT_EQ(subs[0].status, "active");
    EXPECT_EQ(subs[1].status, "suppressed");
    EXPECT_EQ(subs[1].suppress_reason, "bounced");
    const auto events = f.events_named("lists:bounce");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second, R"({"listName":"Annonces du club","email":"bob@example.net"})");
    // One look at the lists, then a search only where the message was ours.
    EXPECT_EQ(f.calls(), (std::vector<std::string>{
                             "GET /v1/lists",
                             "GET /v1/lists/list-annonces/subscribers?q=ann%40example.net&limit=20",
                             "GET /v1/lists/list-annonces/subscribers?q=bob%40example.net&limit=20",
                             "POST /v1/lists/list-annonces/subscribers/sub-2/suppress",
                         }));
}

}  // namespace
}  // namespace velta::lists
