// Journal checkpoints, the integrity check and the periodic journal task.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <future>
#include <thread>

#include "core/ui_language.h"
#include "storage/journal.h"
#include "storage_test_support.h"
#include "support/io_loop.h"

namespace velta::storage {
namespace {

using namespace testing;

TEST(Journal, CheckpointsFoldTheJournalBack) {
    TempDir dir;
    auto db = open_or_die(dir.db());
    with(*db, [](Connection& c) { exec(c, "INSERT INTO vltr_settings VALUES ('a', 'b');"); });
    EXPECT_GT(wal_file_len(*db), 0u);
    auto passive = db_wal_checkpoint(*db, false);
    ASSERT_TRUE(passive.ok());
    EXPECT_EQ(passive->busy, 0);
    EXPECT_EQ(passive->checkpointed, passive->log);
    auto truncated = db_wal_checkpoint_truncate(*db, true);
    ASSERT_TRUE(truncated && truncated->ok());
    EXPECT_EQ(wal_file_len(*db), 0u);
    std::filesystem::remove(with_suffix(dir.db(), "-wal"));
    EXPECT_EQ(wal_file_len(*db), 0u);
}

TEST(Journal, ExitCheckpointGivesUpAtOnceWhileAnotherThreadHoldsTheConnection) {
    TempDir dir;
    auto db = open_or_die(dir.db());
    std::promise<void> held, release;
    std::thread holder([&] {
        (void)db->with_connection([&](Connection&) -> Result<> {
            held.set_value();
            release.get_future().wait();
            return ok();
        });
    });
    held.get_future().wait();
    EXPECT_FALSE(db_wal_checkpoint_truncate(*db, true).has_value());
    release.set_value();
    holder.join();
    EXPECT_TRUE(db_wal_checkpoint_truncate(*db, true).has_value());
}

TEST(Journal, PoisonedConnectionStopsOperationsButNotTheCheckpoint) {
    TempDir dir;
    auto db = open_or_die(dir.db());
    EXPECT_THROW((void)db->with_connection([](Connection&) -> Result<> { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_TRUE(db->poisoned());
    auto r = db_vacuum(*db);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(db_wal_checkpoint(*db, false).ok());
    EXPECT_FALSE(db_wal_checkpoint_truncate(*db, true).has_value());
}

TEST(Journal, IntegrityCheckReportsADamagedSearchIndexInTheUiLanguage) {
    TempDir dir;
    auto db = open_or_die(dir.db());
    auto clean = db_integrity_check(*db);
    ASSERT_TRUE(clean.ok());
    EXPECT_TRUE(clean->empty());
    with(*db, [](Connection& c) {
        exec(c, "INSERT INTO emails_fts(rowid, subject, body, from_text) VALUES (1, 'bonjour', 'le monde', 'x');"
                "INSERT INTO emails_fts(rowid, subject, body, from_text) VALUES (2, 'hallo', 'welt', 'y');"
                "UPDATE emails_fts_data SET block = substr(block, 1, length(block) - 3) WHERE id > 10;");
    });
    struct Case { UiLanguage lang; const char* prefix; };
    for (Case k : {Case{UiLanguage::French, "index de recherche : "}, Case{UiLanguage::English, "search index: "},
                   Case{UiLanguage::German, "Suchindex: "}}) {
        set_ui_language(k.lang);
        auto report = db_integrity_check(*db);
        ASSERT_TRUE(report.ok());
        // The engine's own check may name the table too; the search-index line comes last.
        ASSERT_FALSE(report->empty());
        EXPECT_EQ(report->back().rfind(k.prefix, 0), 0u) << report->back();
    }
    set_ui_language(UiLanguage::French);
}

// On a runtime thread: the checkpoint takes the store's lock, which the
// task must do on the blocking pool.
TEST(Journal, TaskRunsOnceOnTheBlockingPoolAndFollowsTheLastRegisteredDatabase) {
    TempDir a, b;
    auto first = open_or_die(a.db());
    auto second = open_or_die(b.db());
    velta::test::IoLoop loop;
    // Joined before the loop goes: a job ending on it hands its answer to the loop.
    boost::asio::thread_pool blocking(1);
    std::vector<std::filesystem::path> seen;
    JournalTask task(std::chrono::milliseconds(1), [&](const Db& db, const Result<CheckpointResult>& r) {
        EXPECT_TRUE(r.ok());
        seen.push_back(db.path());
    });
    EXPECT_TRUE(task.start(first, loop.executor(), blocking.get_executor()));
    EXPECT_FALSE(task.start(second, loop.executor(), blocking.get_executor()));
    std::weak_ptr<Db> gone = first;
    first.reset();
    EXPECT_TRUE(gone.expired()) << "the task holds the database only weakly";
    loop.turn_until([&] { return seen.size() >= 3; });
    ASSERT_GE(seen.size(), 3u);
    for (const auto& p : seen) EXPECT_EQ(p, b.db());
    blocking.join();
}

}  // namespace
}  // namespace velta::storage
