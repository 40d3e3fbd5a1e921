// The newsletter job against the stand-in's lists service and a scripted
// SMTP server over TLS: the messages with their headers and footer, the
// pace, progress, refusals, pauses by the server, final cancellation, and
// resumption that serves only the rest.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>

#include "commands/newsletter_job.h"
#include "core/credential_store.h"
#include "json/parse.h"
#include "lists/lists_fixture.h"
#include "storage/db/newsletter.h"
#include "support/fake_smtp_server.h"
#include "support/loopback_smtp_server.h"
#include "support/patience.h"

namespace velta::lists {
namespace {

using namespace testing;
using namespace std::chrono_literals;

struct JobFixture : ListsFixture {
    std::shared_ptr<test::FakeSmtpServer> smtp;
    std::unique_ptr<test::LoopbackSmtpServer> server;

    explicit JobFixture(test::FakeSmtpScript script = {}) {
        smtp = std::make_shared<test::FakeSmtpServer>(std::move(script));
        server = std::make_unique<test::LoopbackSmtpServer>(smtp, test::test_certs().localhost, true);
        Account a;
        a.id = "acc-1";
        a.email = "club@example.org";
        a.display_name = "Le Club";
        a.smtp_host = "127.0.0.1";
        a.smtp_port = server->port();
        a.smtp_security = Security::Ssl;
        a.protocol = IncomingProtocol::Pop3;  // the summary copy stays local
        EXPECT_TRUE(storage::db_upsert_account(*db(), a).ok());
        EXPECT_TRUE(store->set(kCredentialService, "acc-1", "pw").ok());
    }

    NewsletterJob job(const std::string& id) { return storage::db_get_newsletter_job(*db(), id).value(); }

    // Moves the clock on by the pace until the job leaves "running" (or the bound passes).
    NewsletterJob run_until_settled(const std::string& id, std::chrono::milliseconds bound = velta::test::kPatience) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            auto j = job(id);
            if (j.status != "running") {
                std::this_thread::sleep_for(200ms);  // the task's last event and its exit
                return job(id);
            }
            clock.advance(commands::kNewsletterPace);
            std::this_thread::sleep_for(20ms);
        }
        return job(id);
    }

    std::string start(const std::string& list = "list-annonces") {
        Reply r = answer("newsletter_start", R"({"accountId":"acc-1","listId":")" + list +
                                                 R"(","subject":"  Nouvelles  ","bodyText":"Bonjour à tous.\n\n"})");
        EXPECT_TRUE(r.ok) << r.json;
        auto v = json::parse(r.json);
        return v.ok() && v->find("id") ? v->find("id")->as_string() : std::string();
    }
};

TEST(NewsletterJob, SendsEachActiveSubscriberWithHeadersAndFooterThenKeepsASummary) {
    JobFixture f;
    const std::string id = f.start();
    ASSERT_EQ(id.size(), 36u);
    const NewsletterJob done = f.run_until_settled(id);
    EXPECT_EQ(done.status, "done");
    EXPECT_EQ(done.subject, "Nouvelles");
    EXPECT_EQ(done.total, 3);  // cy has an id but no unsubscribe link: counted, never sent
    EXPECT_EQ(done.sent, 2);
    EXPECT_EQ(done.failed, 0);
    const auto messages = f.smtp->messages();
    ASSERT_EQ(messages.size(), 2u);
    std::string first = messages[0];
    for (std::size_t at; (at = first.find("\r\n ")) != std::string::npos;) first.replace(at, 3, " ");  // unfolded
    for (const char* want : {"List-Id: Annonces <annonces.lists.example.org>\r\n",
                             "List-Unsubscribe: <https://lists.example/u/sub-1>, <mailto:lists@example.org?subject=desinscription>\r\n",
                             "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n", "Precedence: bulk\r\n",
                             "To: Ann <ann@example.net>\r\n"})
        EXPECT_NE(first.find(want), std::string::npos) << want << "\n" << first;
    EXPECT_NE(first.find("Le club"), std::string::npos);  // the list's sender name, not the account's
    EXPECT_NE(messages[1].find("bob@example.net"), std::string::npos);
    // One Message-ID per subscriber, kept for bounce matching.
    const auto id_at = first.find("Message-ID: <");
    ASSERT_NE(id_at, std::string::npos);
    const std::string message_id = first.substr(id_at + 13, first.find('>', id_at) - id_at - 13);
    auto owner = storage::db_newsletter_sent_message(*f.db(), message_id);
    ASSERT_TRUE(owner.ok() && *owner) << message_id;
    EXPECT_EQ((*owner)->subscriber_id, "sub-1");
    EXPECT_EQ((*owner)->list_id, "list-annonces");
    // Progress: once total is written, after each message, and at the end.
    const auto progress = f.events_named("newsletter:progress");
    ASSERT_GE(progress.size(), 4u);
    EXPECT_NE(progress.back().second.find(R"("status":"done")"), std::string::npos);
    EXPECT_EQ(progress.back().second.find("body"), std::string::npos);
}

TEST(NewsletterJob, ARefusedAddressIsCountedAndAServerLimitPausesWithItsText) {
    test::FakeSmtpScript script;
    script.rcpt_replies["ann@example.net"] = "550 5.1.1 <ann@example.net>: Recipient address rejected";
    script.rcpt_replies["bob@example.net"] = "421 4.7.0 Too many messages, slow down";
    JobFixture f(script);
    const std::string id = f.start();
    const NewsletterJob paused = f.run_until_settled(id);
    EXPECT_EQ(paused.status, "paused");
    EXPECT_EQ(paused.failed, 1);
    EXPECT_EQ(paused.sent, 0);
    ASSERT_TRUE(paused.error);
    EXPECT_EQ(paused.error->rfind("SMTP: sending interrupted by the server: ", 0), 0u) << *paused.error;
    EXPECT_NE(paused.error->find("421"), std::string::npos);
    // Resumed once the server lets mail through: only bob is tried again.
    f.smtp->set_script({});
    EXPECT_TRUE(f.answer("newsletter_resume", R"({"jobId":")" + id + R"("})").ok);
    const NewsletterJob done = f.run_until_settled(id);
    EXPECT_EQ(done.status, "done");
    EXPECT_EQ(done.sent, 1);
    EXPECT_EQ(done.failed, 1);
}

// The server pauses the job and the user resumes it at once, the clock not
// moved, while the paused task is still on its way out: the job sends on.
TEST(NewsletterJob, AResumeWhileThePausedTaskIsLeavingKeepsTheJobSending) {
    test::FakeSmtpScript script;
    script.rcpt_replies["ann@example.net"] = "421 4.7.0 Too many messages, slow down";
    // Before the fixture: its tasks may still emit while it goes.
    std::promise<void> paused, done, resumed;
    std::shared_future<void> resume_made = resumed.get_future().share();
    std::atomic<bool> pause_seen{false}, done_seen{false};
    JobFixture f(script);
    f.on_event = [&](const std::string& name, const std::string& payload) {
        if (name != "newsletter:progress") return;
        if (payload.find(R"("status":"paused")") != std::string::npos && !pause_seen.exchange(true)) {
            paused.set_value();
            // The paused task is held in this emission, before it leaves,
            // until the test has resumed the job.
            resume_made.wait();
        }
        if (payload.find(R"("status":"done")") != std::string::npos && !done_seen.exchange(true)) done.set_value();
    };
    const std::string id = f.start();
    ASSERT_EQ(paused.get_future().wait_for(30s), std::future_status::ready);
    f.smtp->set_script({});
    EXPECT_TRUE(f.answer("newsletter_resume", R"({"jobId":")" + id + R"("})").ok);
    resumed.set_value();
    // ann and bob, each followed by the pace.
    for (int message = 0; message < 2; ++message) {
        ASSERT_TRUE(f.clock.await_wait_due_within(commands::kNewsletterPace)) << "message " << message;
        f.clock.advance(commands::kNewsletterPace);
    }
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    const NewsletterJob after = f.job(id);
    EXPECT_EQ(after.status, "done");
    EXPECT_EQ(after.sent, 2);
    EXPECT_EQ(f.smtp->messages().size(), 2u);
}

TEST(NewsletterJob, ACancelMadeWhileTheRunFailsStaysFinal) {
    JobFixture f;
    const NewsletterJob j = annonces_job("job-cancel", "running");
    ASSERT_TRUE(storage::db_insert_newsletter_job(*f.db(), j).ok());
    // The list fetch answers late and fails; the user cancels meanwhile.
    FakeReply slow = test::error_reply(500, "boom");
    slow.delay = 800ms;
    f.services.misbehave(ServiceBase::Api, "GET", "/v1/lists/{}", slow);
    commands::resume_newsletter_jobs(f.app, *f.db());  // the start-up step
    EXPECT_TRUE(f.answer("newsletter_cancel", R"({"jobId":"job-cancel"})").ok);
    std::this_thread::sleep_for(1500ms);
    const NewsletterJob after = f.job("job-cancel");
    EXPECT_EQ(after.status, "cancelled");
    EXPECT_EQ(after.error, std::nullopt);
    EXPECT_TRUE(f.events_named("newsletter:progress").empty());
    EXPECT_EQ(f.answer("newsletter_resume", R"({"jobId":"job-cancel"})"), failed("invalid: this send is not paused"));
}

TEST(NewsletterJob, AResumedJobServesOnlyTheRest) {
    JobFixture f;
    const NewsletterJob j = annonces_job("job-resume", "running");
    ASSERT_TRUE(storage::db_insert_newsletter_job(*f.db(), j).ok());
    ASSERT_TRUE(storage::db_record_newsletter_result(*f.db(), "job-resume", "sub-1", true, "m1@x").ok());
    commands::resume_newsletter_jobs(f.app, *f.db());
    const NewsletterJob done = f.run_until_settled("job-resume");
    EXPECT_EQ(done.status, "done");
    EXPECT_EQ(done.total, 3);
    EXPECT_EQ(done.sent, 2);
    const auto messages = f.smtp->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("bob@example.net"), std::string::npos);
}

// A list of three service pages, a run interrupted after it served all
// but 40 members on both sides of a page boundary, and a member the service
// lists twice (as offset paging does when the list shifts between pages):
// the resumed run serves each of the 40 exactly once.
TEST(NewsletterJob, ALargeListIsServedOnceAcrossPagesAndARestart) {
    JobFixture f;
    f.services.with_model([](auto& m) {
        auto& subs = m.lists[0].subscribers;
        subs.clear();
        for (int i = 0; i < 1050; ++i) {
            const std::string n = std::to_string(i);
            subs.push_back({"sub-" + n, "r" + n + "@example.net", std::nullopt, "active",
                            i == 505 || i == 1040 ? std::nullopt : std::optional<std::string>("https://lists.example/u/" + n),
                            "form", {}});
        }
        const test::FakeSubscriber twice = subs[495];
        subs.insert(subs.begin() + 600, twice);
    });
    const NewsletterJob j = annonces_job("job-pages", "running");
    ASSERT_TRUE(storage::db_insert_newsletter_job(*f.db(), j).ok());
    ASSERT_TRUE(f.db()->with_connection([](storage::Connection& c) {
        return c.execute_batch(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1029) "
            "INSERT INTO newsletter_done (job_id, subscriber_id, ok) SELECT 'job-pages', 'sub-' || i, 1 FROM n "
            "WHERE i < 490 OR i >= 510; UPDATE newsletter_jobs SET sent = 1010 WHERE id = 'job-pages';");
    }).ok());

    auto sent = f.run(commands::send_newsletter_job(f.app, "job-pages", std::chrono::milliseconds(0)));
    ASSERT_TRUE(sent.ok()) << sent.error().text();
    const NewsletterJob done = f.job("job-pages");
    EXPECT_EQ(done.status, "done");
    EXPECT_EQ(done.total, 1050);
    EXPECT_EQ(done.sent, 1010 + 38);  // two of the rest have no unsubscribe link

    std::map<std::string, int> served;
    for (const auto& m : f.smtp->messages()) {
        const auto at = m.find("\r\nTo: ");
        ASSERT_NE(at, std::string::npos);
        ++served[m.substr(at + 6, m.find("\r\n", at + 6) - at - 6)];
    }
    EXPECT_EQ(served.size(), 38u);
    for (const auto& [to, times] : served) EXPECT_EQ(times, 1) << to;
    for (const char* to : {"r490@example.net", "r495@example.net", "r509@example.net", "r1030@example.net",
                           "r1049@example.net"})
        EXPECT_EQ(served.count(to), 1u) << to;
    for (const char* to : {"r489@example.net", "r505@example.net", "r510@example.net", "r1029@example.net"})
        EXPECT_EQ(served.count(to), 0u) << to;
}

TEST(NewsletterCommands, RefusalsAndSteeringOnlyAlongAllowedMoves) {
    JobFixture f;
    EXPECT_EQ(f.answer("newsletter_start", R"({"accountId":"acc-1","listId":"list-annonces","subject":"   ","bodyText":"x"})"),
              failed("invalid: add a subject to the newsletter"));
    EXPECT_TRUE(f.calls().empty());
    EXPECT_EQ(f.answer("newsletter_start", R"({"accountId":"nobody","listId":"list-annonces","subject":"s","bodyText":"x"})"),
              failed("database: Query returned no rows"));
    EXPECT_EQ(f.answer("newsletter_start", R"({"accountId":"acc-1","listId":"list-club","subject":"s","bodyText":"x"})"),
              failed("invalid: this list has no subscribers yet"));
    f.services.with_model([](auto& m) { m.lists[0].suspended = "false"; });
    EXPECT_EQ(f.answer("newsletter_start", R"({"accountId":"acc-1","listId":"list-annonces","subject":"s","bodyText":"x"})"),
              failed("invalid: this list has been suspended by Tarnwick: sending is not possible"));
    EXPECT_EQ(f.answer("newsletter_pause", R"({"jobId":"missing"})"), failed("not found: mailing missing"));

    NewsletterJob j = annonces_job("job-done", "done");
    j.list_name = "A";
    ASSERT_TRUE(storage::db_insert_newsletter_job(*f.db(), j).ok());
    for (const char* cmd : {"newsletter_pause", "newsletter_cancel"}) {
        Reply r = f.answer(cmd, R"({"jobId":"job-done"})");
        EXPECT_TRUE(r.ok);
        EXPECT_NE(r.json.find(R"("status":"done")"), std::string::npos) << cmd;
    }
    EXPECT_EQ(f.answer("newsletter_resume", R"({"jobId":"job-done"})"), failed("invalid: this send is not paused"));
    Reply jobs = f.answer("newsletter_jobs");
    EXPECT_TRUE(jobs.ok);
    EXPECT_NE(jobs.json.find("job-done"), std::string::npos);
}

}  // namespace
}  // namespace velta::lists
