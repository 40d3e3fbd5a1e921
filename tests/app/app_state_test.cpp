/*
 * Checks the creation of the application state, with its data directory and file permissions, and
 * the life of one mail watcher per account. The fake watchers write their start and end into a
 * shared list, so the tests can compare the order of events. Fixture passes their spawner to
 * AppState and puts the stop bound on a manual clock. A restart signals the old watcher, waits for
 * its end up to the bound and then starts the new one, while a stop waits without a bound. Tests
 * hold a watcher open until they cancel release, and so decide which of these waits ends first.
 */
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include <boost/asio/use_future.hpp>

#include "app/app_handle.h"
#include "app/app_state_options.h"
#include "app/watcher_map.h"
#include "core/cancel_token.h"
#include "core/runtime.h"
#include "core/task_strand.h"
#include "records/account.h"
#include "storage/open.h"
#include "storage/storage_test_support.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"

namespace velta::app {
namespace {

using namespace std::chrono_literals;

// Fake watchers that log when they start and end. A watcher that heeds its
// signal still needs `release` before it ends, so the test decides when.
struct Watchers {
    // Guards events, which runtime threads append to while the test thread reads it.
    std::mutex mu;
    std::vector<std::string> events;
    // One token for all watchers of a fixture. Once it is cancelled it stays so, and watchers
    // started later no longer wait on it.
    CancelToken release;
    // When false, a watcher ignores its stop signal and ends on release alone. The watcher reads
    // it when its task begins, so a test sets it before the first restart.
    bool heed_signal = true;

    void note(std::string e) {
        std::lock_guard lock(mu);
        events.push_back(std::move(e));
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mu);
        // Returns a copy, so the caller can compare or sort it after the lock is gone.
        return events;
    }
    WatcherSpawner spawner(Executor ex) {
        return [this, ex](const AppHandle&, const Account& a) {
            // The number is how many events, starts and ends alike, came before, not a count of
            // watchers. It is read in a lambda of its own so that the lock is released before
            // note() takes the same mutex, which cannot be locked twice by one thread.
            int n = [&] {
                std::lock_guard lock(mu);
                return static_cast<int>(events.size());
            }();
            std::string name = a.id + "#" + std::to_string(n);
            // Logged before the task is spawned, so a start is in the list by the time the spawner
            // returns.
            note("début " + name);
            return spawn_task(ex, [this, name](CancelToken token) -> Task<void> {
                if (heed_signal) co_await token.cancelled();
                co_await release.cancelled();
                note("fin " + name);
            });
        };
    }
};

template <class T>
T block_on(Runtime& rt, Task<T> task) {
    // Runs the task on a strand of its own and blocks the calling thread; an exception from the
    // task comes out of get(). It must not be called from a runtime thread, which would be held up
    // waiting.
    return asio::co_spawn(task_strand(rt.executor()), std::move(task), asio::use_future).get();
}

struct Fixture {
    Watchers watchers;  // outlives the runtime that runs the fake watchers
    storage::testing::TempDir dir;
    Runtime rt{2, 1};
    test::ManualClock clock;
    AppHandle app{rt, nullptr, clock};
    // Not owned: the handle takes the state in manage(), and this is only a shortcut to it.
    AppState* state = nullptr;

    Fixture() {
        AppStateOptions o;
        o.spawn_watcher = watchers.spawner(rt.executor());
        // Measured on the manual clock, so these ten seconds pass only when a test advances it.
        o.watcher_stop_bound = 10s;
        app.manage(AppState::create(dir.path(), std::move(o)));
        state = app.state();
    }
};

Account account(std::string id) {
    Account a;
    a.id = std::move(id);
    a.email = a.id + "@exemple.fr";
    return a;
}

TEST(AppState, CreationLogsTheStateLineAndPlacesTheDatabaseInTheDataDirectory) {
    auto mark = test::LogCapture::get().mark();
    storage::testing::TempDir dir;
    // The directory does not exist yet: creating the state makes it, while the database is only
    // named here and opened later.
    auto state = AppState::create(dir.path() / "app.velta.mails");
    EXPECT_EQ(state->db_path(), dir.path() / "app.velta.mails" / "velta-mails.sqlite");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "app.velta.mails"));
    EXPECT_TRUE(state->main_window_focused().load());
    EXPECT_NE(test::LogCapture::get().since(mark).find("état de l'app initialisé (process " + std::to_string(::getpid()) +
                                                       "), base à ouvrir"),
              std::string::npos);
}

std::filesystem::perms mode_of(const std::filesystem::path& p) {
    // Reads the status of the path itself without following a symbolic link, and keeps the
    // permission bits alone.
    return std::filesystem::symlink_status(p).permissions() & std::filesystem::perms::mask;
}

TEST(AppState, FreshStartKeepsTheDataDirectoryAndTheDatabaseFilesToTheUser) {
    using std::filesystem::perms;
    storage::testing::TempDir home;
    const auto dir = home.path() / "share" / "app.velta.mails";
    auto state = AppState::create(dir);
    // The result stays in scope while the modes are read, because SQLite can remove the -wal and
    // -shm files when the last connection closes.
    auto db = storage::db_open(state->db_path(), storage::testing::test_options());
    ASSERT_TRUE(db.ok()) << db.error().text();
    EXPECT_EQ(mode_of(dir), perms::owner_all);
    // The empty suffix stands for the database file itself.
    for (std::string_view suffix : {"", "-wal", "-shm"})
        EXPECT_EQ(mode_of(storage::with_suffix(state->db_path(), suffix)), perms::owner_read | perms::owner_write)
            << suffix;
}

TEST(AppState, WiderDataDirectoryIsNarrowedAtStartWithAWarning) {
    using std::filesystem::perms;
    storage::testing::TempDir home;
    const auto dir = home.path() / "app.velta.mails";
    const auto outside = home.path() / "elsewhere.txt";
    // The starting point is a directory at 0755 with a subdirectory at 0777 and files at 0644. One
    // file lies outside and is reachable from inside through a link.
    std::filesystem::create_directories(dir / "models");
    for (const auto& f : {dir / "velta-mails.sqlite", dir / "models" / "m.bin", outside}) std::ofstream(f) << "x";
    std::filesystem::create_symlink(outside, dir / "link");
    std::filesystem::permissions(dir, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                          perms::others_exec);
    std::filesystem::permissions(dir / "models", perms::all);
    for (const auto& f : {dir / "velta-mails.sqlite", dir / "models" / "m.bin", outside})
        std::filesystem::permissions(f, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);

    auto mark = test::LogCapture::get().mark();
    auto state = AppState::create(dir);
    const std::string log = test::LogCapture::get().since(mark);
    EXPECT_NE(log.find("dossier de données " + dir.string() + " lisible par d'autres utilisateurs : ramené à 0700"),
              std::string::npos)
        << log;
    // The three are models, m.bin and the database. The data directory has its own log line, and
    // the link is not counted.
    EXPECT_NE(log.find("3 élément(s) du dossier de données"), std::string::npos) << log;
    EXPECT_EQ(mode_of(dir), perms::owner_all);
    EXPECT_EQ(mode_of(dir / "models"), perms::owner_all);
    EXPECT_EQ(mode_of(dir / "velta-mails.sqlite"), perms::owner_read | perms::owner_write);
    EXPECT_EQ(mode_of(dir / "models" / "m.bin"), perms::owner_read | perms::owner_write);
    // A link is not followed: what it points to outside is not ours to change.
    EXPECT_EQ(mode_of(outside), perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);

    // Already narrow: nothing to say the second time.
    mark = test::LogCapture::get().mark();
    auto again = AppState::create(dir);
    EXPECT_EQ(test::LogCapture::get().since(mark).find("lisible"), std::string::npos);
}

TEST(AppState, RestartStartsTheNewWatcherOnlyAfterTheOldOneHasEnded) {
    Fixture f;
    f.state->add_reauth("a1");
    block_on(f.rt, f.state->restart_watcher(f.app, account("a1")));
    // A restart also clears the account's reauthentication mark, which was set just before.
    EXPECT_TRUE(f.state->reauth_accounts().empty());

    // The second restart waits; the old watcher ends once released.
    auto second = asio::co_spawn(task_strand(f.rt.executor()), f.state->restart_watcher(f.app, account("a1")), asio::use_future);
    // A short real wait: the restart must still be pending, and the list below shows that no
    // second watcher has started.
    EXPECT_EQ(second.wait_for(30ms), std::future_status::timeout);
    EXPECT_EQ(f.watchers.seen(), (std::vector<std::string>{"début a1#0"}));
    f.watchers.release.cancel();
    second.get();
    // The new watcher has the number 2 because the start and the end of the old one were logged
    // before it.
    EXPECT_EQ(f.watchers.seen(), (std::vector<std::string>{"début a1#0", "fin a1#0", "début a1#2"}));
}

TEST(AppState, AWatcherThatDoesNotEndIsWaitedForOnlyUpToTheBound) {
    Fixture f;
    f.watchers.heed_signal = false;
    block_on(f.rt, f.state->restart_watcher(f.app, account("a1")));
    auto mark = test::LogCapture::get().mark();
    auto second = asio::co_spawn(task_strand(f.rt.executor()), f.state->restart_watcher(f.app, account("a1")), asio::use_future);
    // Wait until the restart parks on the bound, then let the bound pass.
    ASSERT_TRUE(f.clock.await_pending_waits([](std::size_t n) { return n > 0; }));
    f.clock.advance(10s);
    second.get();
    // No end stands between the two starts: the old watcher is still alive when the new one
    // begins, with only one event logged before it.
    EXPECT_EQ(f.watchers.seen(), (std::vector<std::string>{"début a1#0", "début a1#1"}));
    EXPECT_NE(test::LogCapture::get().since(mark).find("veille de a1 encore active après 10000 ms"), std::string::npos);
    // Both watchers are still running and wait for nothing but this token.
    f.watchers.release.cancel();
}

// A deletion's stop returns only once the watcher has ended, however long
// that takes: nothing of it (a store write under way) comes after the stop.
TEST(AppState, AStopWaitsForTheWatchersEndPastTheBound) {
    Fixture f;
    f.watchers.heed_signal = false;
    block_on(f.rt, f.state->restart_watcher(f.app, account("a1")));
    auto stop = asio::co_spawn(task_strand(f.rt.executor()), f.state->stop_watcher(f.app, "a1"), asio::use_future);
    EXPECT_EQ(stop.wait_for(30ms), std::future_status::timeout);
    // The same ten seconds that let a restart go on do not end a stop.
    f.clock.advance(10s);
    EXPECT_EQ(stop.wait_for(30ms), std::future_status::timeout) << "the stop returned before the watcher ended";
    f.watchers.release.cancel();
    stop.get();
    EXPECT_EQ(f.watchers.seen(), (std::vector<std::string>{"début a1#0", "fin a1#0"}));
    // The maps are shared with tasks on the runtime, so the lock is held while both are read. A
    // finished stop leaves the account in neither of them.
    auto guard = f.state->watchers()->lock.lock_blocking();
    EXPECT_FALSE(f.state->watchers()->running.contains("a1"));
    EXPECT_FALSE(f.state->watchers()->ending.contains("a1"));
}

// The wait for one account's old watcher holds up that account only: the
// others are started and stopped meanwhile.
TEST(AppState, AWatcherSlowToEndHoldsUpOnlyItsOwnAccount) {
    Fixture f;
    f.watchers.heed_signal = false;
    block_on(f.rt, f.state->restart_watcher(f.app, account("a1")));
    block_on(f.rt, f.state->restart_watcher(f.app, account("b1")));
    auto restart_a1 = asio::co_spawn(task_strand(f.rt.executor()), f.state->restart_watcher(f.app, account("a1")), asio::use_future);
    // a1's restart must be parked before b1's begins, so that a count of two later can only mean
    // that both are waiting.
    ASSERT_TRUE(f.clock.await_pending_waits([](std::size_t n) { return n == 1; }));
    auto restart_b1 = asio::co_spawn(task_strand(f.rt.executor()), f.state->restart_watcher(f.app, account("b1")), asio::use_future);
    auto start_c1 = asio::co_spawn(task_strand(f.rt.executor()), f.state->restart_watcher(f.app, account("c1")), asio::use_future);
    // The limit is real time. The manual clock has not moved, so a start that is ready by then did
    // not wait for a bound.
    EXPECT_EQ(start_c1.wait_for(5s), std::future_status::ready) << "a new account waited for another's watcher";
    // b1's own old watcher does not end either: its restart waits on its own bound.
    ASSERT_TRUE(f.clock.await_pending_waits([](std::size_t n) { return n == 2; }));
    EXPECT_EQ(restart_a1.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(f.watchers.seen(), (std::vector<std::string>{"début a1#0", "début b1#1", "début c1#2"}));
    // Both bounds were set at the same clock time, so one step lets both restarts go on.
    f.clock.advance(10s);
    restart_a1.get();
    restart_b1.get();
    auto seen = f.watchers.seen();
    ASSERT_EQ(seen.size(), 5u);
    // The two restarts finish on different strands in no fixed order. The first three events are
    // settled, so only the last two are sorted by name before they are compared.
    std::sort(seen.begin() + 3, seen.end());
    EXPECT_TRUE(seen[3].starts_with("début a1#") && seen[4].starts_with("début b1#")) << ::testing::PrintToString(seen);
    f.watchers.release.cancel();
}

TEST(AppState, StopWaitsForTheEndAndARestartMeanwhileWaitsToo) {
    Fixture f;
    // Without a watcher: returns at once and still clears the mark.
    f.state->add_reauth("a2");
    block_on(f.rt, f.state->stop_watcher(f.app, "a2"));
    EXPECT_TRUE(f.state->reauth_accounts().empty());

    block_on(f.rt, f.state->restart_watcher(f.app, account("a1")));
    block_on(f.rt, f.state->restart_watcher(f.app, account("b1")));
    auto stop = asio::co_spawn(task_strand(f.rt.executor()), f.state->stop_watcher(f.app, "a1"), asio::use_future);
    EXPECT_EQ(stop.wait_for(30ms), std::future_status::timeout);
    // Another account's watcher can be restarted while a1 is ending, but a
    // restart of a1 itself waits for the stopped one.
    block_on(f.rt, f.state->restart_watcher(f.app, account("c1")));
    auto restart_a1 = asio::co_spawn(task_strand(f.rt.executor()), f.state->restart_watcher(f.app, account("a1")), asio::use_future);
    EXPECT_EQ(restart_a1.wait_for(30ms), std::future_status::timeout);
    // b1 and c1 stay up although the token is shared, because they wait for their own stop signal
    // first; only the stopped a1 ends here.
    f.watchers.release.cancel();
    stop.get();
    restart_a1.get();
    auto seen = f.watchers.seen();
    auto ended = std::find(seen.begin(), seen.end(), "fin a1#0");
    // Searched from the back, because the first start of a1 matches as well.
    auto restarted = std::find_if(seen.rbegin(), seen.rend(), [](const std::string& e) { return e.rfind("début a1#", 0) == 0; });
    ASSERT_NE(ended, seen.end());
    // The right side turns the reverse iterator into a forward index. With the end of a1 at index
    // 3 and its new start last of five at index 4, it compares 3 < 4. Without a new start the
    // search would find index 0 and the check would fail.
    EXPECT_LT(ended - seen.begin(), seen.rend() - restarted - 1) << ::testing::PrintToString(seen);
}

}  // namespace
}  // namespace velta::app
