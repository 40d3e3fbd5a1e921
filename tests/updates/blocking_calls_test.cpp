// The update plugin's file work blocks: the test build refuses it on the
// window's thread (where the page's calls arrive) and on a runtime worker
// (where the plugin's tasks run), naming it.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime.h"
#include "core/thread_marks.h"
#include "updates/apt_repository.h"
#include "updates/artefact/private_files.h"
#include "updates/update_install.h"
#include "zav_fixture.h"

namespace velta::updates {
namespace {

namespace fs = std::filesystem;

// One blocking operation to try, with the label its refusal must carry. The test runs each entry
// three times: on a thread marked as the window's, on a runtime worker and on its own unmarked
// thread.
struct MarkedCall {
    const char* name;
    // A regular expression, because EXPECT_DEATH matches its text as one: the parentheses are
    // escaped so that they stand for themselves instead of forming a group.
    const char* named_in_refusal;
    std::function<void(testing::ZavFixture&)> call;
};

const MarkedCall kCalls[] = {
    {"dismiss", "file write \\(apt_dismiss\\)", [](testing::ZavFixture& f) { (void)apt_dismiss(*f.zav); }},
    {"restart", "file reads \\(restart\\)",
     [](testing::ZavFixture& f) {
         // An empty hook, so the call that is let through on the test's own thread runs to its end
         // without restarting anything.
         f.zav->restart = [](const fs::path&) {};
         restart_app(*f.zav);
     }},
    {"work folder", "folder removal \\(update work folder\\)",
     [](testing::ZavFixture& f) { remove_work_dir(f.dir.path() / "telechargement-x"); }},
    {"artefacts", "file removal \\(update artefacts\\)",
     [](testing::ZavFixture& f) { remove_work_files({f.dir.path() / "patch", f.dir.path() / "artefact-patch"}); }},
};

// The coroutine keeps references to its arguments. That holds only because the caller waits on the
// future in the same statement, so both outlive it.
Task<void> call_on_worker(const MarkedCall& c, testing::ZavFixture& f) {
    c.call(f);
    co_return;
}

TEST(UpdateBlockingCalls, TheWindowsThreadAndARuntimeWorkerAreRefusedThem) {
    // The test starts threads, so each death statement gets a freshly executed copy of the test
    // program instead of a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const MarkedCall& c : kCalls) {
        SCOPED_TRACE(c.name);
        testing::ZavFixture f;
        EXPECT_DEATH(
            {
                std::thread window([&] {
                    // The mark belongs to the new thread, and that thread exists only in the dying
                    // process. The test's own thread stays unmarked, which is why the last call of
                    // the loop succeeds.
                    mark_this_thread(ThreadMark::window);
                    c.call(f);
                });
                window.join();
            },
            std::string("blocking call on the window's thread: ") + c.named_in_refusal);
        EXPECT_DEATH(
            {
                Runtime rt(2, 1);
                asio::co_spawn(rt.executor(), call_on_worker(c, f), asio::use_future).get();
            },
            std::string("blocking call on a runtime worker thread: ") + c.named_in_refusal);
        // Elsewhere (the blocking pool) each goes through.
        c.call(f);
    }
}

}  // namespace
}  // namespace velta::updates
