/*
 * Checks StartupState from both sides: the status it shows while start-up runs, and the gate that
 * holds callers until a database or a failure is there. The status tests drive a state through its
 * calls and compare snapshots, partly as exact JSON text, so key order and nulls count too. The
 * gate tests park a blocking thread and a coroutine on the same state, which both hold by
 * reference, so both futures are collected before the test returns.
 */
#include "app/startup_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/use_future.hpp>

#include "core/runtime.h"
#include "core/task_strand.h"
#include "json/convert.h"
#include "storage/storage_test_support.h"

namespace velta::app {
namespace {

using namespace std::chrono_literals;
using storage::testing::TempDir;

TEST(StartupStatus, JsonFollowsEveryStepOfStartUp) {
    StartupState s;
    EXPECT_EQ(json::to_text(s.snapshot()),
              R"({"ready":false,"phase":"opening","progress":null,"error":null,"keyError":false,"warning":null})");
    s.mark_busy();
    EXPECT_EQ(json::to_text(s.snapshot()),
              R"({"ready":false,"phase":"busy","progress":null,"error":null,"keyError":false,"warning":null})");
    // 0.5 has an exact binary form, so the float prints as 0.5 with no rounding tail.
    s.report_open_progress({storage::OpenProgress::Phase::Migrating, 0.5f});
    EXPECT_EQ(json::to_text(s.snapshot()),
              R"({"ready":false,"phase":"migrating","progress":0.5,"error":null,"keyError":false,"warning":null})");
    // No value this time: the 0.5 from the migration must not linger into the next phase.
    s.report_open_progress({storage::OpenProgress::Phase::Finishing, std::nullopt});
    EXPECT_EQ(s.snapshot().phase, StartupPhase::Finishing);
    EXPECT_FALSE(s.snapshot().progress);
    s.mark_ready("tâches interrompues");
    EXPECT_EQ(json::to_text(s.snapshot()),
              R"({"ready":true,"phase":"ready","progress":null,"error":null,"keyError":false,"warning":"tâches interrompues"})");

    // A progress that is not a finite number is written as null.
    StartupState odd;
    odd.report_open_progress({storage::OpenProgress::Phase::Migrating, std::numeric_limits<float>::quiet_NaN()});
    EXPECT_EQ(json::to_text(odd.snapshot()).find(R"("progress":null)") != std::string::npos, true);
}

TEST(StartupStatus, FailureRecordsTheDisplayTextAndTheKeyFlag) {
    const struct {
        AppError error;
        bool key_error;
    } cases[] = {
        {AppError::keyring(KeyringError{KeyringError::Kind::NoStorageAccess, "no bus"}), true},
        {AppError::secret_store("verrouillé"), true},
        {AppError::database("database is locked", 5), false},
        {AppError::message("panique à l'ouverture de la base : boom"), false},
    };
    for (const auto& c : cases) {
        StartupState s;
        // Progress is set first so that the failure has a 0.25 to clear.
        s.report_open_progress({storage::OpenProgress::Phase::Migrating, 0.25f});
        s.mark_failed(c.error);
        StartupStatus st = s.snapshot();
        EXPECT_EQ(st.phase, StartupPhase::Failed);
        EXPECT_FALSE(st.progress);
        EXPECT_EQ(st.error, c.error.text());
        EXPECT_EQ(st.key_error, c.key_error) << c.error.text();
        EXPECT_FALSE(st.ready);
        // The failure is already recorded, so this wait returns at once; a gate that only woke
        // waiters already parked would hang here.
        auto gate = s.wait_for_database();
        ASSERT_FALSE(gate.ok());
        EXPECT_EQ(gate.error().text(), "base indisponible : " + c.error.text());
    }
}

TEST(StartupGate, WaitersAreReleasedWhenTheDatabaseArrivesNotWhenReady) {
    TempDir dir;
    auto db = storage::testing::open_or_die(dir.db());
    StartupState s;
    std::atomic<bool> released{false};
    // launch::async forces a thread of its own. A deferred call would run only at get(), and
    // wait_for below would report deferred, not timeout.
    auto blocked = std::async(std::launch::async, [&] {
        auto r = s.wait_for_database();
        released = true;
        return r.ok() ? r.value() : nullptr;
    });
    Runtime rt(2, 1);
    // co_spawn gets the lambda itself, not its task, and keeps it alive while the coroutine runs,
    // so the captures stay usable after this statement.
    auto async_waiter = asio::co_spawn(task_strand(rt.executor()),
        [&]() -> Task<bool> {
            auto r = co_await s.wait_for_database_async();
            co_return r.ok() && r.value() == db;
        },
        asio::use_future);

    // Busy retries keep them waiting.
    s.mark_busy();
    s.mark_busy();
    EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(async_waiter.wait_for(10ms), std::future_status::timeout);
    EXPECT_FALSE(released);

    s.fill_database(db);
    // get() has no time limit: a gate that stayed shut would hang the test here, not fail it.
    EXPECT_EQ(blocked.get(), db);
    EXPECT_TRUE(async_waiter.get());
    EXPECT_FALSE(s.snapshot().ready);  // released before start-up is ready

    // A second database never replaces the first.
    TempDir other;
    s.fill_database(storage::testing::open_or_die(other.db()));
    EXPECT_EQ(s.database(), db);
}

TEST(StartupGate, AFailedStartUpEndsTheWaitOfEveryWaiter) {
    StartupState s;
    Runtime rt(1, 1);
    auto async_waiter = asio::co_spawn(task_strand(rt.executor()), [&]() -> Task<std::string> {
            auto r = co_await s.wait_for_database_async();
            co_return r.ok() ? "ouverte" : r.error().text();
        },
        asio::use_future);
    auto blocked = std::async(std::launch::async, [&] {
        auto r = s.wait_for_database();
        return r.ok() ? std::string("ouverte") : r.error().text();
    });
    // Either waiter may reach the gate before or after this call. The result is the same, because
    // a failure stays recorded for later waiters.
    s.mark_thread_failed("Resource temporarily unavailable");
    EXPECT_EQ(blocked.get(), "base indisponible : Resource temporarily unavailable");
    EXPECT_EQ(async_waiter.get(), "base indisponible : Resource temporarily unavailable");
}

}  // namespace
}  // namespace velta::app
