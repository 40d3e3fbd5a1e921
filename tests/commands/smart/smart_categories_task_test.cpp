// The smart-category background task on a clock the test moves: a pass
// every 20 s, decisions synchronised each time, a training only when
// something is new, one "mail:categories_changed" per change.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/thread_pool.hpp>

#include <fstream>
#include <mutex>

#include "commands/smart_categories_task.h"
#include "core/task_strand.h"
#include "storage/db/categories.h"
#include "storage/db/settings.h"
#include "search/smart_store.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"

namespace velta::commands {
namespace {

using namespace std::chrono_literals;

struct TaskFixture : search::testing::SmartStore {
    test::IoLoop loop;
    test::ManualClock clock;
    asio::thread_pool pool{2};
    std::mutex lock;
    std::atomic<bool> retrain{false};
    std::atomic<int> passes_embedded{0};
    const search::SemanticModelFile files[1] = {{"model.bin", 1, ""}};
    std::vector<std::string> events;
    asio::cancellation_signal stop;

    TaskFixture() {
        const auto folder = dir.path() / "model";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "model.bin") << "m";
        SmartTaskEnv env(pool.get_executor());
        env.startup = std::make_shared<app::StartupState>();
        env.startup->fill_database(db);
        env.clock = &clock;
        env.runs.run_lock = &lock;
        env.runs.retrain_pending = &retrain;
        env.runs.model_folder = folder;
        env.runs.files = files;
        env.runs.load_model = [this]() -> std::optional<search::SemanticEmbedFn> {
            return [this](std::string_view text) -> std::optional<std::vector<float>> {
                ++passes_embedded;
                return search::testing::vector_at(text.size() % 100);
            };
        };
        env.emit = [this](std::string_view name, std::string payload) {
            events.push_back(std::string(name) + " " + payload);
        };
        asio::co_spawn(task_strand(loop.io.get_executor()), smart_categories_task(std::move(env)),
                       asio::bind_cancellation_slot(stop.slot(), asio::detached));
        EXPECT_TRUE(parked());
    }
    ~TaskFixture() {
        stop.emit(asio::cancellation_type::all);
        loop.turn_until([&] { return clock.pending_waits() == 0; });
        pool.join();
    }
    bool parked() {
        return loop.turn_until([&] { return clock.pending_waits() == 1; });
    }
    // One pass: the events it emitted.
    std::size_t pass(Duration step = kSmartCategoriesPause) {
        const std::size_t before = events.size();
        clock.advance(step);
        EXPECT_TRUE(parked());
        return events.size() - before;
    }
};

TEST(SmartCategoriesTask, PassesEvery20SecondsAndTrainsOncePerChange) {
    TaskFixture f;
    for (std::uint32_t uid = 1; uid <= 3; ++uid) f.mail(uid);
    ASSERT_TRUE(storage::db_set_setting(*f.db, "smart_categories", "on").ok());

    EXPECT_EQ(f.pass(19s), 0u);                    // not yet due
    EXPECT_EQ(f.passes_embedded.load(), 0);
    EXPECT_EQ(f.pass(1s), 1u);                     // three vectors, one training
    EXPECT_EQ(f.passes_embedded.load(), 3);
    EXPECT_EQ(f.events.back(), "mail:categories_changed null");
    EXPECT_EQ(f.pass(), 0u);                       // nothing new

    // A decision: its example gets a vector (training one), then the flag
    // is taken (training two); then quiet.
    ASSERT_TRUE(storage::db_set_user_category(*f.db, "acc", "INBOX", 2, std::string("promotions")).ok());
    f.retrain = true;
    EXPECT_EQ(f.pass(), 1u);
    EXPECT_EQ(f.pass(), 1u);
    EXPECT_EQ(f.pass(), 0u);
    EXPECT_FALSE(f.retrain.load());

    // The user hid the inbox categories: decisions still synchronised, no training.
    ASSERT_TRUE(storage::db_set_setting(*f.db, "prefs", R"({"inboxCategories":false,"inboxCategoriesChosen":true})").ok());
    f.mail(4);
    f.retrain = true;
    EXPECT_EQ(f.pass(), 0u);
    EXPECT_EQ(f.passes_embedded.load(), 3);
    EXPECT_TRUE(f.retrain.load());
}

TEST(SmartCategoriesTask, SyncedDecisionsMarkRetrainingEvenWithLearningOff) {
    TaskFixture f;
    f.mail(1);
    // A decision arrived by sync for a mail cached later: the pass puts it on.
    f.sql(R"(INSERT INTO model_examples (id, kind, label_id, account_id, message_id, data, has_vec) VALUES )"
          R"(('e1', 'category', NULL, 'acc', '<m1@test>', '{"category":"newsletters"}', 0))");
    EXPECT_EQ(f.pass(), 1u);
    EXPECT_TRUE(f.retrain.load());
    EXPECT_EQ(f.cell("SELECT category_user FROM emails_cache WHERE uid = 1"), "newsletters");
    EXPECT_EQ(f.passes_embedded.load(), 0);
    EXPECT_EQ(f.pass(), 0u);
}

}  // namespace
}  // namespace velta::commands
