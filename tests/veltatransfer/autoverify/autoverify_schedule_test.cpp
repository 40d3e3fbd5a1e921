// Where a started verification runs: on a strand of its own. Its time
// limits race each IMAP step against a timer; on the bare many-threaded
// pool one side's end tears down the other's cancellation slot on another
// thread, which aborted the program right after a verification.

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/task_strand.h"

#include "core/ui_language.h"
#include "storage/db/accounts.h"
#include "storage/storage_test_support.h"
#include "support/io_loop.h"
#include "support/manual_clock.h"
#include "veltatransfer/autoverify/autoverify_registry.h"
#include "veltatransfer/autoverify/autoverify_schedule.h"
#include "veltatransfer/autoverify/autoverify_task.h"

namespace velta::autoverify {
namespace {

// Asked by the task itself, outside any time limit (each limit has a strand
// of its own, so a step inside one tells nothing of the task's): whether the
// task runs on a strand, and not on the one that started it.
struct ScheduleTestGate final : mail::DatabaseGate {
    std::shared_ptr<storage::Db> db;
    Strand starter;
    mutable std::vector<bool> on_own_strand;
    explicit ScheduleTestGate(Strand s) : starter(std::move(s)) {}
    Task<Result<std::shared_ptr<storage::Db>>> wait_for_database_async() const override {
        const Executor ex = co_await asio::this_coro::executor;
        const auto* strand = ex.target<Strand>();
        on_own_strand.push_back(strand && strand->running_in_this_thread() && *strand != starter);
        co_return db;
    }
};

TEST(AutoverifySchedule, AStartedVerificationRunsOnAStrandOfItsOwn) {
    test::IoLoop loop;
    test::ManualClock clock;
    clock.set_system_now(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    storage::testing::TempDir dir;
    auto gate = std::make_shared<ScheduleTestGate>(loop.strand);
    gate->db = storage::testing::open_or_die(dir.path() / "t.sqlite");
    Account a;
    a.id = "acc";
    a.email = "me@example.org";
    a.imap_host = "localhost";
    a.imap_port = 9;
    a.created_at = 1;
    ASSERT_TRUE(storage::db_upsert_account(*gate->db, a).ok());

    asio::thread_pool pool{1};
    auto env = std::make_shared<AutoverifyEnv>(pool.get_executor());
    env->executor = loop.executor();
    env->clock = &clock;
    env->gate = gate;
    env->connect = [](Account) -> Task<Result<std::unique_ptr<imap::ImapSession>>> {
        co_return AppError::message("unreachable");
    };
    // Five seconds left: one round, its wait, then the request's end.
    const std::int64_t requested_at = clock.unix_seconds() - (kRequestLifetime - 5);
    ASSERT_TRUE(schedule_autoverify(env, *gate->db, "http://127.0.0.1:1", "me@example.org",
                                    std::string("verify@corvane.test"), requested_at, std::nullopt));
    ASSERT_TRUE(loop.turn_until([&] { return !gate->on_own_strand.empty(); }));
    EXPECT_EQ(gate->on_own_strand.front(), true);
    // The clock moves on each time the task has had its turns.
    const auto ended = [] { return !running_autoverify("me@example.org"); };
    for (int i = 0; i < 3 && !ended(); ++i) {
        loop.turn_until(ended, 300);
        clock.advance(kSlowDelay);
    }
    EXPECT_TRUE(loop.turn_until(ended, 300));
    // Its last step, the stored request's removal, runs on the blocking pool.
    EXPECT_TRUE(loop.turn_until([&] { return load_pending_autoverify(*gate->db).empty(); }, 3000));
}

}  // namespace
}  // namespace velta::autoverify
