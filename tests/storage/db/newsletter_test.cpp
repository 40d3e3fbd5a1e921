// List-sending job records.
#include <gtest/gtest.h>

#include "core/ui_language.h"
#include "storage/db/newsletter.h"
#include "feature_fixture.h"

namespace velta::storage {
namespace {

using namespace testing;
using Newsletter = FeatureTables;

// The job starts as running, with a total of 3 and nothing sent or failed. Both times are set to
// created, so a test can tell whether a later call has moved updated_at.
NewsletterJob job(std::string id, std::int64_t created, std::string account = "a1") {
    return {std::move(id), std::move(account), "L", "List", "Subj", "running", 3, 0, 0,
            std::nullopt, created, created, "Body"};
}

TEST_F(Newsletter, JobsAndResults) {
    ASSERT_TRUE(db_insert_newsletter_job(*db, job("j1", 100)).ok());
    ASSERT_TRUE(db_insert_newsletter_job(*db, job("j2", 100)).ok());
    // The comparison covers the body as well, which is stored with the job but does not appear in
    // the JSON checked next.
    EXPECT_EQ(*db_get_newsletter_job(*db, "j1"), job("j1", 100));
    EXPECT_EQ(json::to_text(job("j1", 100)),
              R"({"id":"j1","accountId":"a1","listId":"L","listName":"List","subject":"Subj","status":"running",)"
              R"("total":3,"sent":0,"failed":0,"error":null,"createdAt":100,"updatedAt":100})");

    EXPECT_TRUE(db_newsletter_done_ids(*db, "j1")->empty());
    ASSERT_TRUE(db_record_newsletter_result(*db, "j1", "s1", true).ok());
    // The first result for a subscriber stands: s1 remains a success and the failure counter does
    // not move. Without this, a repeated report would make the counters exceed the number of
    // members.
    ASSERT_TRUE(db_record_newsletter_result(*db, "j1", "s1", false).ok());  // counted once
    ASSERT_TRUE(db_record_newsletter_result(*db, "j1", "s2", false).ok());
    ASSERT_TRUE(db_record_newsletter_result(*db, "j2", "s1", true).ok());
    // s1 counts as sent and s2 as failed, one each from three calls. Recording also moves
    // updated_at on from 100.
    auto j1 = *db_get_newsletter_job(*db, "j1");
    EXPECT_EQ(j1.sent, 1);
    EXPECT_EQ(j1.failed, 1);
    EXPECT_GT(j1.updated_at, 100);
    EXPECT_EQ(count("SELECT ok FROM newsletter_done WHERE job_id = 'j1' AND subscriber_id = 's1'"), 1);
    EXPECT_EQ(*db_newsletter_done_ids(*db, "j1"), (std::set<std::string>{"s1", "s2"}));
    // Results are kept per job, so s1 under j2 neither clashes with s1 under j1 nor adds to its
    // counters.
    EXPECT_EQ(db_get_newsletter_job(*db, "j2")->sent, 1);

    // The total leaves updated_at alone.
    sql("UPDATE newsletter_jobs SET updated_at = 5 WHERE id = 'j2'");
    // The 5 set by SQL just before would be overwritten if setting the total touched the time.
    ASSERT_TRUE(db_set_newsletter_total(*db, "j2", 9).ok());
    EXPECT_EQ(db_get_newsletter_job(*db, "j2")->total, 9);
    EXPECT_EQ(db_get_newsletter_job(*db, "j2")->updated_at, 5);

    // The prefix "not found:" is the same in each case; the noun for the job follows the UI
    // language at the time of the call. The error kind does not depend on the language.
    struct Lang { UiLanguage lang; const char* text; };
    for (Lang k : {Lang{UiLanguage::French, "not found: envoi zz"}, Lang{UiLanguage::English, "not found: mailing zz"},
                   Lang{UiLanguage::German, "not found: Versand zz"}}) {
        set_ui_language(k.lang);
        auto r = db_get_newsletter_job(*db, "zz");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), AppError::Kind::NotFound);
        EXPECT_EQ(r.error().text(), k.text);
    }
    // The UI language is not part of this test's database, so it has to be put back by hand.
    set_ui_language(UiLanguage::French);
}

// The queue holds the members a job still has to serve. Queuing returns how many were really
// added, and a reader pages through with the row number of the last member it received.
TEST_F(Newsletter, TheRunQueueSkipsServedAndQueuedMembersAndPagesInRowOrder) {
    ASSERT_TRUE(db_insert_newsletter_job(*db, job("j1", 1)).ok());
    ASSERT_TRUE(db_record_newsletter_result(*db, "j1", "s2", true).ok());
    EXPECT_EQ(*db_newsletter_done_count(*db, "j1"), 1);
    // The leading 0 is a placeholder for the row number; the usable numbers are those that come
    // back in the pages.
    const std::vector<QueuedSubscriber> first{{0, "s3", "c@x", std::nullopt, "u3"}, {0, "s1", "a@x", "A", "u1"},
                                              {0, "s2", "b@x", std::nullopt, "u2"}};
    EXPECT_EQ(*db_queue_newsletter_subscribers(*db, "j1", first), 2);  // s2 was served
    // s4 has no address and is queued all the same; the queue does not judge whether a member can
    // be reached.
    const std::vector<QueuedSubscriber> second{{0, "s1", "a@x", "A", "u1"}, {0, "s4", std::nullopt, std::nullopt, std::nullopt}};
    EXPECT_EQ(*db_queue_newsletter_subscribers(*db, "j1", second), 1);  // s1 is queued already
    // Both members go in, although s1 and s4 are in the queue of j1 and no job record j2 was
    // inserted in this test.
    EXPECT_EQ(*db_queue_newsletter_subscribers(*db, "j2", second), 2);  // queues are per job

    // Starting from row 0 gives the beginning of the queue. The order is that of queuing, so s3
    // comes before s1.
    auto page = *db_newsletter_queue_page(*db, "j1", 0, 2);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].id, "s3");
    EXPECT_EQ(page[1].id, "s1");
    EXPECT_EQ(page[1].name, std::optional<std::string>("A"));
    // The page starts strictly after the given row, so the last member of one page is not repeated
    // on the next. An empty page marks the end.
    auto rest = *db_newsletter_queue_page(*db, "j1", page.back().row, 2);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].id, "s4");
    EXPECT_EQ(rest[0].email, std::nullopt);
    EXPECT_TRUE(db_newsletter_queue_page(*db, "j1", rest[0].row, 2)->empty());

    ASSERT_TRUE(db_clear_newsletter_queue(*db, "j1").ok());
    EXPECT_TRUE(db_newsletter_queue_page(*db, "j1", 0, 10)->empty());
    EXPECT_EQ(db_newsletter_queue_page(*db, "j2", 0, 10)->size(), 2u);
}

// A status change states the wanted status and reports whether it took effect. Running and paused
// can alternate, done is reached from running, and cancelled is final. A refused change returns
// false and leaves the job as it was.
TEST_F(Newsletter, StatusChangesAreGuarded) {
    ASSERT_TRUE(db_insert_newsletter_job(*db, job("j", 1)).ok());
    struct Step { const char* to; std::optional<std::string_view> error; bool moved; const char* status; };
    const Step steps[] = {
        {"running", std::nullopt, false, "running"},  // already running: a second resume starts nothing
        {"paused", "421 too many", true, "paused"},
        {"paused", std::nullopt, false, "paused"},
        {"done", std::nullopt, false, "paused"},      // only a running job finishes
        {"running", std::nullopt, true, "running"},
        {"running", std::nullopt, false, "running"},
        {"cancelled", std::nullopt, true, "cancelled"},
        {"running", std::nullopt, false, "cancelled"},  // a cancelled job stays cancelled
        {"done", std::nullopt, false, "cancelled"},
    };
    // The steps share one job, so each starts from the status the previous one left, and their
    // order is part of the test. For example, "done" is refused in the fourth step because the job
    // is still paused from the second.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.to);
        EXPECT_EQ(*db_set_newsletter_job_status(*db, "j", s.to, s.error), s.moved);
        EXPECT_EQ(db_get_newsletter_job(*db, "j")->status, s.status);
    }
    EXPECT_EQ(count("SELECT count(*) FROM newsletter_jobs WHERE error IS NULL"), 1);  // resume cleared it
    // An unknown job is a refusal, the same false as a change that is not allowed. An unknown
    // status word is an error, because no job could accept it.
    EXPECT_FALSE(*db_set_newsletter_job_status(*db, "unknown", "paused", std::nullopt));
    EXPECT_FALSE(db_set_newsletter_job_status(*db, "j", "bogus", std::nullopt).ok());
}

TEST_F(Newsletter, ListsAndAccounts) {
    ASSERT_TRUE(db_insert_newsletter_job(*db, job("old", 1, "a2")).ok());
    // Creates n0 to n23 with times 100 to 123, all later than the job of a2 at time 1.
    for (int i = 0; i < 24; ++i) ASSERT_TRUE(db_insert_newsletter_job(*db, job("n" + std::to_string(i), 100 + i)).ok());
    sql("UPDATE newsletter_jobs SET status = 'done' WHERE id IN ('n3', 'n4')");
    auto latest = *db_list_newsletter_jobs(*db);
    ASSERT_EQ(latest.size(), 20u);
    EXPECT_EQ(latest.front().id, "n23");
    // Twenty of 25 jobs, newest first, run from n23 down to n4. That n4 is done and still listed
    // shows that the status plays no part here.
    EXPECT_EQ(latest.back().id, "n4");
    // 25 jobs less the two that are done. This list must not stop at twenty, or older running
    // jobs, such as the one of a2, would be missed.
    EXPECT_EQ(db_running_newsletter_jobs(*db)->size(), 23u);
    // The bounce check sees the old job of a2 even though it is not among the latest twenty.
    EXPECT_TRUE(*db_account_has_newsletter_jobs(*db, "a2"));
    EXPECT_FALSE(*db_account_has_newsletter_jobs(*db, "a3"));
}

}  // namespace
}  // namespace velta::storage
