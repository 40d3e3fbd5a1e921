/*
 * Checks the launch from the timer lines through setup_app and continue_startup to the checkpoint
 * at exit, with real databases in temporary folders. setup_app returns while the database is still
 * opening, the opened database is published through the StartupState, and the continuation then
 * starts the background work. Log lines are counted from a mark taken just before the step of
 * interest. Timed tests use a manual clock, so tasks have to be waiting on it before it is
 * advanced. Each Runtime is declared before its AppHandle, so it is destroyed after it.
 */
#include "launch/startup.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "core/task_handle.h"
#include "core/task_strand.h"
#include "storage/db/accounts.h"
#include "support/patience.h"
#include <boost/asio/use_future.hpp>
#include "app/account_change_locks.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/app_state_options.h"
#include "app/models_dir.h"
#include "launch/startup_timer.h"
#include "records/account.h"
#include "core/async_mutex.h"
#include "core/memory_credential_store.h"
#include "http/curl_engine.h"
#include "http/http_client.h"
#include "storage/db/settings.h"
#include "storage/journal.h"
#include "storage/storage_test_support.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

namespace velta::app {
namespace {

using namespace std::chrono_literals;
using storage::testing::TempDir;

// Durations are cut to whole milliseconds, not rounded: 30 ms and 999 us is logged as 30. The
// total is cut once from the full sum, 120 + 30.999 + 5 = 155.999, and gives 155.
TEST(StartupTimer, StepsMeasureFromThePreviousMarkAndTheTotalFromCreation) {
    auto& logs = test::LogCapture::get();
    auto mark = logs.mark();
    test::ManualClock clock;
    StartupTimer timer(clock);
    clock.advance(120ms);
    startup_log_step(timer, "clé lue");
    clock.advance(30ms + 999us);
    startup_log_step(timer, "schéma");
    clock.advance(5ms);
    startup_log_total(timer, "base prête");
    startup_log_total(timer, "base prête");
    std::string lines = logs.since(mark);
    EXPECT_NE(lines.find("démarrage : clé lue en 120 ms\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("démarrage : schéma en 30 ms\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("démarrage : base prête en 155 ms au total\n"), std::string::npos) << lines;
}

TEST(ExitCheckpoint, FoldsTheJournalOrLeavesItWhenTheDatabaseIsBusy) {
    auto& logs = test::LogCapture::get();
    // Never opened: nothing runs, nothing is logged.
    {
        StartupState startup;
        auto mark = logs.mark();
        checkpoint_at_exit(startup);
        EXPECT_EQ(logs.since(mark), "");
    }
    TempDir dir;
    auto db = storage::testing::open_or_die(dir.db());
    // A write puts something in the journal. Without the assertion after it, the zero length at
    // the end of the test could be true from the start.
    ASSERT_TRUE(storage::db_set_setting(*db, "avatars", "1").ok());
    ASSERT_GT(storage::wal_file_len(*db), 0u);
    StartupState startup;
    startup.fill_database(db);

    // Held by a command on another thread: left in place at once.
    std::promise<void> held, done;
    std::thread holder([&] {
        (void)db->with_connection([&](storage::Connection&) -> Result<> {
            held.set_value();
            done.get_future().wait();
            return ok();
        });
    });
    // Without this wait the checkpoint could reach the connection before the holder does and find
    // nothing busy.
    held.get_future().wait();
    auto mark = logs.mark();
    // The holder lets go only after this call has returned, so a checkpoint that waited for the
    // connection would hang the test here instead of failing it.
    checkpoint_at_exit(startup);
    EXPECT_NE(logs.since(mark).find("base occupée à la fermeture : journal laissé"), std::string::npos);
    EXPECT_GT(storage::wal_file_len(*db), 0u);
    done.set_value();
    holder.join();

    // The join guarantees the connection is free again. The same call now empties the journal,
    // which shows that the earlier refusal left nothing behind.
    mark = logs.mark();
    checkpoint_at_exit(startup);
    EXPECT_NE(logs.since(mark).find("journal de la base ramené à la fermeture"), std::string::npos);
    EXPECT_EQ(storage::wal_file_len(*db), 0u);
}

TEST(SetupApp, BuildsTheStateAndOpensTheEncryptedDatabaseWithoutWaitingForIt) {
    ASSERT_TRUE(storage::register_vec_extension(CORVANE_VEC0_SO).ok());
    TempDir dir;
    Runtime rt(2, 2);
    AppHandle app(rt, nullptr);
    MemoryCredentialStore store;
    std::promise<void> go;
    // A shared future can be copied, so the key-reading callback that captures it stays copyable
    // too.
    std::shared_future<void> gate = go.get_future().share();

    SetupInputs inputs;
    inputs.data_dir = dir.path() / "app.velta.mails";
    inputs.window_focused = false;
    inputs.read_key = [&store, gate] {
        gate.wait();  // the hook must have returned before the key is read
        return get_or_create_database_key(store);
    };
    // The key cannot be read yet, as the gate is still closed. If setup_app waited for the
    // database it would not return, and the Opening phase checked below is certain and not a
    // matter of timing.
    ASSERT_TRUE(setup_app(app, std::move(inputs)).ok());
    AppState* state = app.state();
    ASSERT_NE(state, nullptr);
    EXPECT_FALSE(state->main_window_focused().load());
    EXPECT_EQ(state->startup()->snapshot().phase, StartupPhase::Opening);
    EXPECT_EQ(models_dir(), dir.path() / "app.velta.mails" / "models");
    go.set_value();

    auto db = state->startup()->wait_for_database();
    ASSERT_TRUE(db.ok()) << db.error().text();
    // The database is handed out before the start is finished, so having it does not mean ready.
    // The loop allows 2000 short sleeps, at least two seconds, and the check after it reports a
    // start that took longer.
    for (int i = 0; i < 2000 && !state->startup()->snapshot().ready; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(state->startup()->snapshot().ready);
    {
        // The embedding indexer runs and the database wakes it.
        auto guard = state->indexer_lock().lock_blocking();
        ASSERT_TRUE(state->indexer().has_value());
        EXPECT_FALSE(state->indexer()->finished());
        EXPECT_NE((*db)->index_wakeup(), nullptr);
        state->indexer()->stop_blocking();  // ends before the runtime does
    }
    EXPECT_EQ(state->db_path(), dir.path() / "app.velta.mails" / "velta-mails.sqlite");
    // Two sides of the encryption: the file does not read as plain SQLite, and a key of 64
    // characters was created in the store, which was empty before the run.
    EXPECT_FALSE(storage::is_plain_sqlite_file(state->db_path()));
    auto key = store.get(kCredentialService, kDatabaseKeyUser);
    ASSERT_TRUE(key.ok() && key->has_value());
    EXPECT_EQ((*key)->size(), 64u);

    // No data directory: the hook fails and nothing is registered.
    AppHandle other(rt, nullptr);
    // Uses a second handle, because the first already has a state and could not show that a failed
    // setup registers none.
    EXPECT_FALSE(setup_app(other, SetupInputs{}).ok());
    EXPECT_EQ(other.state(), nullptr);
}

// A state with keys in memory and the runtime's own HTTP engine and pool.
AppStateOptions startup_options(Runtime& rt) {
    // The HTTP engine and the blocking pool both come from the given runtime, so that runtime has
    // to outlive a state built from these options.
    AppStateOptions options;
    options.credentials = std::make_shared<MemoryCredentialStore>();
    http::Environment env;
    env.engine = http::Engine::create(rt.executor());
    env.blocking = rt.blocking_executor();
    options.http = env;
    return options;
}

// The continuation starts the background sync once: one run 5 s after it
// (here a failed one, the directory being unreachable), then one per idle period.
TEST(ContinueStartup, StartsTheSyncTaskOnce) {
    auto& logs = test::LogCapture::get();
    TempDir dir;
    Runtime rt(2, 2);
    test::ManualClock clock;
    AppHandle app(rt, nullptr, clock);
    app.manage(AppState::create(dir.path(), startup_options(rt)));
    AppState* state = app.state();
    auto db = storage::testing::open_or_die(state->db_path());
    // Saved before the continuation runs, so the tasks it starts find them. The address is the
    // local machine, which keeps the failing run from reaching any outside service.
    for (auto [key, value] : {std::pair{"directory_base_url", "http://127.0.0.1:1"},
                              std::pair{"api_base_url", "http://127.0.0.1:1"},
                              std::pair{"directory_session_token", "session"},
                              std::pair{"directory_account_id", "acct"}})
        ASSERT_TRUE(storage::db_set_setting(*db, key, value).ok());
    state->startup()->fill_database(db);

    auto mark = logs.mark();
    continue_startup(app, db);
    // Counts occurrences of the sync prefix since the mark, so a run must log it exactly once for
    // the numbers below to hold.
    auto runs = [&] {
        const std::string lines = logs.since(mark);
        std::size_t n = 0;
        for (auto at = lines.find("synchronisation : "); at != std::string::npos;
             at = lines.find("synchronisation : ", at + 1))
            ++n;
        return n;
    };
    // Every task started (or woken) is waiting on the clock again.
    auto settle = [&] {
        std::size_t waiting = clock.pending_waits();
        for (int steady = 0; steady < 3;) {
            std::this_thread::sleep_for(20ms);
            const std::size_t now = clock.pending_waits();
            steady = now == waiting ? steady + 1 : 0;
            waiting = now;
        }
        return waiting;
    };
    // A task that began its 5 s wait after the first advance of 4 s would be due at 9 s, and the
    // run expected at 5 s would be missing.
    settle();
    // The loop waits for the expected number, up to 3000 sleeps of 5 ms, and stops early once it
    // is reached. The equality after settling also catches one run too many, which the loop alone
    // would accept.
    auto run_after = [&](Duration d, std::size_t expected) {
        clock.advance(d);
        for (int i = 0; i < 3000 && runs() < expected; ++i) std::this_thread::sleep_for(5ms);
        // Quiet again: a second sync task, woken at the same time, has run by now.
        settle();
        EXPECT_EQ(runs(), expected) << logs.since(mark);
    };
    // With 0 expected the loop ends at once and settling gives an early run time to show. The next
    // second completes the 5 s, and the 120 s after that bring one more run, where two sync tasks
    // would have brought two.
    run_after(4s, 0);
    run_after(1s, 1);
    run_after(120s, 2);
}

// The calls themselves, recorded as they are made (the debug log's step
// names are written beside them and prove nothing of the calls).
TEST(ContinueStartup, StartsItsStepsInTheirOrder) {
    TempDir dir;
    Runtime rt(2, 2);
    test::ManualClock clock;
    AppHandle app(rt, nullptr, clock);
    AppStateOptions options;
    options.credentials = std::make_shared<MemoryCredentialStore>();
    // No account is saved in this test, so a call here would mean that a watcher was started
    // without one.
    options.spawn_watcher = [](const AppHandle&, const Account&) -> TaskHandle { throw std::logic_error("no account"); };
    app.manage(AppState::create(dir.path(), std::move(options)));
    auto db = storage::testing::open_or_die(app.state()->db_path());

    std::vector<std::string> calls;
    // The name is captured by copy because the parameter is gone once record returns. The list is
    // captured by reference and must outlive the steps.
    auto record = [&calls](std::string name) {
        return [&calls, name](AppHandle&, const std::shared_ptr<storage::Db>&) { calls.push_back(name); };
    };
    StartupWork work;
    work.token_refill = record("tokens");
    work.watchers = record("watchers");
    work.verifications = record("verifications");
    work.sync = record("sync");
    work.categories = record("categories");
    work.address_book = record("address book");
    work.list_jobs = record("list jobs");
    work.journal = record("journal");
    // The list is read right after the call, with no lock or wait, so each step has to be called
    // before continue_startup returns, on the same thread.
    continue_startup(app, db, work);
    EXPECT_EQ(calls, (std::vector<std::string>{"tokens", "watchers", "verifications", "sync", "categories",
                                               "address book", "list jobs", "journal"}));
}

// The start's watchers read each row under its account's change lock: a
// save or a deletion the start meets finishes first, and the watcher starts
// with the row as it left it, or not at all.
TEST(ContinueStartup, EachWatcherStartsFromItsRowReadUnderTheAccountsChangeLock) {
    TempDir dir;
    Runtime rt(2, 2);
    test::ManualClock clock;
    AppHandle app(rt, nullptr, clock);
    // The spawn callback can run on a runtime thread while the test reads the list, so both sides
    // take this mutex.
    std::mutex mu;
    std::vector<std::string> started;  // id@imap host of each watcher's copy
    AppStateOptions options;
    options.credentials = std::make_shared<MemoryCredentialStore>();
    // Notes the host in the account copy it is given, which tells an old row from a new one. The
    // task it returns stays alive until it is cancelled, as a watcher would.
    options.spawn_watcher = [&](const AppHandle&, const Account& a) {
        {
            std::lock_guard lock(mu);
            started.push_back(a.id + "@" + a.imap_host);
        }
        return spawn_task(rt.executor(), [](CancelToken token) -> Task<void> { co_await token.cancelled(); });
    };
    app.manage(AppState::create(dir.path(), std::move(options)));
    AppState* state = app.state();
    auto db = storage::testing::open_or_die(state->db_path());
    for (const char* id : {"gone", "moved"}) {
        Account a;
        a.id = id;
        a.email = std::string(id) + "@example.org";
        a.imap_host = "old.example.org";
        ASSERT_TRUE(storage::db_upsert_account(*db, a).ok());
    }
    // Takes an account's change lock from the test thread by running the coroutine on the runtime
    // and blocking for its result. The lock is held for as long as the returned object lives.
    auto lock = [&](std::string id) {
        return asio::co_spawn(task_strand(rt.executor()), state->account_changes().lock(std::move(id)), asio::use_future)
            .get();
    };
    {
        // A deletion and a save under way when the start reaches them.
        auto deleting = lock("gone");
        auto saving = lock("moved");
        // Started while both locks are held, so it has to return without waiting for them, or the
        // block would never end. Both rows change before the locks go at the closing brace. A
        // watcher built from a row read too early would show "gone", or "moved" with the old host.
        startup_work().watchers(app, db);
        ASSERT_TRUE(storage::db_delete_account(*db, "gone").ok());
        Account moved = *storage::db_get_account(*db, "moved").value();
        moved.imap_host = "new.example.org";
        ASSERT_TRUE(storage::db_upsert_account(*db, moved).ok());
    }
    // Returns a copy made under the mutex, so the comparisons do not touch the list while another
    // thread appends to it.
    auto seen = [&] {
        std::lock_guard lock(mu);
        return started;
    };
    ASSERT_TRUE(test::eventually([&] { return !seen().empty(); }));
    EXPECT_EQ(seen(), std::vector<std::string>{"moved@new.example.org"});
}

}  // namespace
}  // namespace velta::app
