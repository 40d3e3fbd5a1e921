// The watcher's list-bounce step through its seam: the registered task gets
// the candidates of an account with a recent list job (the refusals are
// decided by list_bounce_handoff, tested on its own).
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "mail/delivery/list_bounce.h"
#include "storage/db/newsletter.h"
#include "storage/storage_test_support.h"
#include "support/patience.h"

namespace velta::mail {
namespace {

// Checks that the spawn step hands bounce candidates to the task registered at that moment. SetUp
// builds an app state in a temporary directory, opens its database, stores an account with one
// finished newsletter job, and registers a coroutine that moves its handoff into a promise. The
// test takes the future, spawns the check and waits for the coroutine to answer. The registration
// outlives a fixture, so TearDown has to clear it.
struct Spawn : ::testing::Test {
    void SetUp() override {
        app.manage(app::AppState::create(dir.path()));
        db = storage::testing::open_or_die(app.state()->db_path());
        app.state()->startup()->fill_database(db);
        storage::testing::add_account(*db, "acc");
        NewsletterJob job;
        job.id = "job-1";
        job.account_id = "acc";
        job.list_id = "list-1";
        job.list_name = "News";
        job.subject = "Issue 1";
        job.status = "done";
        // The job is 13 * 86,400 = 1,123,200 seconds old, recent enough for the handoff to start.
        job.created_at = system_clock().unix_seconds() - 13 * 86'400;
        job.updated_at = job.created_at;
        ASSERT_TRUE(storage::db_insert_newsletter_job(*db, job).ok());
        register_list_bounce_task([this](const EngineHandle&, ListBounceHandoff h) -> Task<void> {
            // A promise takes one value only, so a second handoff within a test would throw here.
            handed.set_value(std::move(h));
            co_return;
        });
    }
    // The registered lambda captures this and must not stay behind once the fixture is gone.
    void TearDown() override { register_list_bounce_task({}); }

    Account account(std::string id) {
        Account a;
        a.id = std::move(id);
        a.email = a.id + "@example.org";
        return a;
    }

    storage::testing::TempDir dir;
    // Built before app, which takes it by reference, and destroyed after it.
    Runtime rt{1, 1};
    app::AppHandle app{rt, nullptr};
    std::shared_ptr<storage::Db> db;
    std::promise<ListBounceHandoff> handed;
};

std::vector<EmailSummary> new_mail() {
    EmailSummary bounce;
    bounce.uid = 41;
    bounce.kind = "dsn";
    EmailSummary ordinary;
    ordinary.uid = 42;
    ordinary.subject = "Hello";
    return {bounce, ordinary};
}

TEST_F(Spawn, TheRegisteredTaskGetsTheCandidates) {
    auto got = handed.get_future();
    spawn_list_bounce_check(app, account("acc"), new_mail());
    // The wait is bounded, and the assertion ends the test before get() could block for good.
    ASSERT_EQ(got.wait_for(velta::test::kPatience), std::future_status::ready);
    const ListBounceHandoff h = got.get();
    EXPECT_EQ(h.account.id, "acc");
    EXPECT_EQ(h.uids, (std::vector<std::uint32_t>{41}));
}

}  // namespace
}  // namespace velta::mail
