#include "search/embedding_indexer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "storage/db/search_index.h"
#include "storage/mail_fixture.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

namespace velta::search {
namespace {

using namespace std::chrono_literals;
using storage::testing::MailRow;

// The indexer runs on its own runtime; the test waits (bounded) for what
// it must see, and moves the indexer's clock by hand.
class EmbeddingIndexerTest : public storage::testing::MailDbTest {
protected:
    void SetUp() override {
        MailDbTest::SetUp();
        db_->set_index_wakeup(wake_);
    }
    void TearDown() override {
        if (handle_) handle_->stop_blocking();
    }
    void start() {
        handle_.emplace(spawn_embedding_indexer(rt_.executor(), rt_.blocking_executor(), db_, wake_, clock_));
    }
    // A cached mail with a body and its full-text entry, queued.
    void queue_mail(std::uint32_t uid) {
        MailRow m;
        m.uid = uid;
        m.subject = "mail " + std::to_string(uid);
        m.body_text = "words";
        storage::testing::insert_mail(db(), m);
        storage::testing::with(db(), [&](storage::Connection& c) {
            ASSERT_TRUE(storage::db_write_search_entry(c, cache_id_of(m), m.subject, m.body_text, "", 1).ok());
        });
    }
    std::int64_t queued() { return count("SELECT COUNT(*) FROM emails_search_meta WHERE indexed_at IS NULL"); }
    template <class P>
    bool eventually(P done) {
        for (int i = 0; i < 5000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return done();
    }
    // The indexer is parked on its clock (idle or after a failure).
    bool parked() {
        return eventually([&] { return clock_.pending_waits() == 1; });
    }

    std::shared_ptr<storage::IndexWakeup> wake_ = std::make_shared<storage::IndexWakeup>();
    test::ManualClock clock_;
    Runtime rt_{1, 1};
    std::optional<TaskHandle> handle_;
};

TEST_F(EmbeddingIndexerTest, DrainsTheQueueThenSleepsUntilWokenOrTheRecheck) {
    for (std::uint32_t uid = 1; uid <= 40; ++uid) queue_mail(uid);  // several pulls
    start();
    ASSERT_TRUE(eventually([&] { return queued() == 0; }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_vec"), 40);
    ASSERT_TRUE(parked());

    // A writer's notification ends the idle wait without the clock moving.
    queue_mail(41);
    db().notify_index_wakeup();
    EXPECT_TRUE(eventually([&] { return queued() == 0; }));
    ASSERT_TRUE(parked());

    // Without one, the queue is looked at again after the idle period.
    queue_mail(42);
    clock_.advance(kIndexerIdleRecheck);
    EXPECT_TRUE(eventually([&] { return queued() == 0; }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_vec"), 42);
}

TEST_F(EmbeddingIndexerTest, AFailedPullIsLoggedAndRetriedAfterThePause) {
    auto mark = test::LogCapture::get().mark();
    queue_mail(1);
    run("ALTER TABLE emails_search_meta RENAME TO meta_aside");
    start();
    ASSERT_TRUE(parked());
    EXPECT_NE(test::LogCapture::get().since(mark).find("indexer: failed to pull batch: "), std::string::npos);
    run("ALTER TABLE meta_aside RENAME TO emails_search_meta");
    clock_.advance(kIndexerRetryPause - 1s);
    EXPECT_EQ(clock_.pending_waits(), 1u);
    EXPECT_EQ(queued(), 1);
    clock_.advance(1s);
    EXPECT_TRUE(eventually([&] { return queued() == 0; }));
}

TEST_F(EmbeddingIndexerTest, AMailTheStoreKeepsRefusingIsLeftOutAndTheTaskRests) {
    auto mark = test::LogCapture::get().mark();
    for (std::uint32_t uid = 1; uid <= 3; ++uid) queue_mail(uid);
    const std::string bad = "a1:INBOX:2";
    run("CREATE TRIGGER refuse_one BEFORE UPDATE OF indexed_at ON emails_search_meta WHEN NEW.cache_id = '" + bad +
        "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    start();
    // The others are indexed and the task goes idle instead of pulling the
    // refused mail again and again.
    ASSERT_TRUE(eventually([&] { return queued() == 1; }));
    ASSERT_TRUE(parked());
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_vec"), 2);
    const std::string logged = test::LogCapture::get().since(mark);
    EXPECT_NE(logged.find("indexer: failed to write embedding " + bad), std::string::npos);
    std::size_t left_out = 0;
    for (auto at = logged.find("leaving " + bad + " out"); at != std::string::npos;
         at = logged.find("leaving " + bad + " out", at + 1))
        ++left_out;
    EXPECT_EQ(left_out, 1u);

    // New mail still gets through while the refused one stays queued.
    queue_mail(4);
    db().notify_index_wakeup();
    EXPECT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM emails_vec") == 3; }));
    EXPECT_TRUE(parked());
    EXPECT_EQ(queued(), 1);
}

// Mails left out while the store refused every write (a full disk) are
// taken up again in the same run once it writes again: noticed at the idle
// re-check, or at once when new mail wakes the indexer.
TEST_F(EmbeddingIndexerTest, MailsLeftOutAreIndexedOnceTheStoreWritesAgain) {
    const std::string refuse_all =
        "CREATE TRIGGER refuse_all BEFORE UPDATE OF indexed_at ON emails_search_meta "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END";
    auto mark = test::LogCapture::get().mark();
    for (std::uint32_t uid = 1; uid <= 3; ++uid) queue_mail(uid);
    run(refuse_all);
    start();
    ASSERT_TRUE(eventually([&] {
        return test::LogCapture::get().since(mark).find("leaving a1:INBOX:3 out") != std::string::npos;
    }));
    ASSERT_TRUE(parked());
    EXPECT_EQ(queued(), 3);
    run("DROP TRIGGER refuse_all");
    clock_.advance(kIndexerIdleRecheck);
    EXPECT_TRUE(eventually([&] { return queued() == 0; })) << queued() << " still queued";
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_vec"), 3);
    ASSERT_TRUE(parked());

    mark = test::LogCapture::get().mark();
    for (std::uint32_t uid = 4; uid <= 6; ++uid) queue_mail(uid);
    run(refuse_all);
    db().notify_index_wakeup();
    ASSERT_TRUE(eventually([&] {
        return test::LogCapture::get().since(mark).find("leaving a1:INBOX:6 out") != std::string::npos;
    }));
    ASSERT_TRUE(parked());
    run("DROP TRIGGER refuse_all");
    queue_mail(7);
    db().notify_index_wakeup();
    EXPECT_TRUE(eventually([&] { return queued() == 0; })) << queued() << " still queued";
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_vec"), 7);
}

TEST_F(EmbeddingIndexerTest, StopsCleanlyAndLeavesUnpulledMailsQueued) {
    start();
    ASSERT_TRUE(parked());
    handle_->stop_blocking();
    handle_.reset();
    queue_mail(1);
    db().notify_index_wakeup();
    EXPECT_EQ(queued(), 1);
    EXPECT_TRUE(wake_->take_pending());  // nobody waits any more
}

}  // namespace
}  // namespace velta::search
