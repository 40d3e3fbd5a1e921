// The test build refuses a blocking call on a runtime worker or the window's
// thread, naming it; on the blocking pool and on other threads it goes
// through.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/use_future.hpp>

#include "core/memory_credential_store.h"
#include "core/runtime.h"
#include "core/thread_marks.h"
#include "mail/security/pgp/gpg_process.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"
#include "updates/child_run.h"

namespace velta {
namespace {

// One kind of blocking call, run by each test below on a different sort of thread.
struct BlockingCall {
    const char* name;
    // Used as a regular expression by EXPECT_DEATH, hence the escaped parentheses in the gpg row.
    const char* named_in_refusal;
    std::function<void(storage::Db&)> call;
};

// The calls discard their results: the tests ask whether a call may be made, not whether it
// succeeds.
const BlockingCall kCalls[] = {
    {"store", "the store's connection lock",
     [](storage::Db& db) { (void)storage::db_get_setting(db, "sync_enabled"); }},
    {"credentials", "Secret Service lookup",
     [](storage::Db&) {
         MemoryCredentialStore store;
         (void)store.get(kCredentialService, "someone");
     }},
    {"child", "child-process wait", [](storage::Db&) { (void)updates::run_child({"/bin/true"}); }},
    {"gpg", "child-process wait \\(run_gpg_process\\)",
     [](storage::Db&) { (void)mail::run_gpg_process({.args = {"--version"}}); }},
};

// The co_return makes this a coroutine, so the call runs on the runtime thread that executes the
// task and not on the test's own.
Task<void> call_on_worker(const BlockingCall& c, storage::Db& db) {
    c.call(db);
    co_return;
}

// The references outlive the task because the test blocks on its future until it has ended.
Task<void> call_on_pool(const BlockingCall& c, storage::Db& db) {
    auto calling = run_blocking([&c, &db] { c.call(db); });
    co_await std::move(calling);
}

class ThreadMarks : public ::testing::TestWithParam<BlockingCall> {
protected:
    // The threadsafe style starts the test binary afresh for each death test instead of only
    // forking, which is unreliable once other threads exist.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    storage::testing::TempDir dir;
    // Declared after dir, so the database is opened inside an existing directory and this handle
    // is released before the directory object goes.
    std::shared_ptr<storage::Db> db = storage::testing::open_or_die(dir.db());
};

TEST_P(ThreadMarks, ARuntimeWorkerIsRefusedTheCallByName) {
    const BlockingCall& c = GetParam();
    // The runtime is built inside the statement, so its threads exist in the child process that is
    // expected to die.
    EXPECT_DEATH(
        {
            Runtime rt(2, 1);
            asio::co_spawn(rt.executor(), call_on_worker(c, *db), asio::use_future).get();
        },
        std::string("blocking call on a runtime worker thread: ") + c.named_in_refusal);
}

TEST_P(ThreadMarks, TheWindowsThreadIsRefusedTheCall) {
    const BlockingCall& c = GetParam();
    EXPECT_DEATH(
        {
            std::thread window([&] {
                // The mark applies to the calling thread, so it is set on a thread made for this
                // and the test's own stays unmarked.
                mark_this_thread(ThreadMark::window);
                c.call(*db);
            });
            window.join();
        },
        std::string("blocking call on the window's thread: ") + c.named_in_refusal);
}

// A refusal would end the whole process, so getting through both calls is the check: first on the
// blocking pool, then on the test's unmarked thread.
TEST_P(ThreadMarks, TheBlockingPoolAndUnmarkedThreadsMakeTheCall) {
    const BlockingCall& c = GetParam();
    Runtime rt(2, 1);
    asio::co_spawn(rt.executor(), call_on_pool(c, *db), asio::use_future).get();
    c.call(*db);
}

// The row's name ends the test's name, so it must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Calls, ThreadMarks, ::testing::ValuesIn(kCalls),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velta
