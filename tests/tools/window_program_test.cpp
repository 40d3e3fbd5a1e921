// tools/window-program.sh around stand-ins for the window program, and how
// the window tests read the status it writes: only a clean end passes.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/program_end.h"
#include "support/run_command.h"
#include "support/webdriver.h"
#include "support/window_program_end.h"

namespace tools_tests {
namespace {

namespace fs = std::filesystem;

struct Stand {
    const char* what;
    const char* script;  // the stand-in, run by sh -c
    int status;          // what the wrapper writes and ends with
    const char* failure; // in the test's failure; empty: the end passes
};

TEST(WindowProgramEnd, EveryEndButACleanOneFailsTheTest) {
    const Stand stands[] = {
        {"a clean end", "echo bye", 0, ""},
        {"its sanitizers' end", "echo '==1==ERROR: AddressSanitizer: heap-use-after-free'; exit 86", 86,
         "sanitizers' exit status (86): \n==1==ERROR: AddressSanitizer: heap-use-after-free"},
        {"an abort at a thread rule", "echo \"the page's view used on an unmarked thread\"; kill -ABRT $$", 134,
         "ended by signal 6 (SIGABRT, exit status 134)"},
        {"a crash in the shutdown", "kill -SEGV $$", 139, "ended by signal 11 (SIGSEGV, exit status 139)"},
        {"a stop by its group's signal", "kill -TERM $$", 143, "ended by signal 15 (SIGTERM, exit status 143)"},
        {"the program's own failure", "exit 1", 1, "ended with exit status 1"},
    };
    char dir_template[] = "/tmp/corvane-window-end-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const fs::path dir = dir_template;
    // The wrapper names its file after its parent, the driver; here this process.
    const fs::path written = dir / ("program-status." + std::to_string(::getpid()));
    for (const Stand& s : stands) {
        const auto r = velta::test::run_command(
            {"env", "CORVANE_WINDOW_PROGRAM=/bin/sh", "CORVANE_WINDOW_STATUS_DIR=" + dir.string(), "bash",
             std::string(CORVANE_SOURCE_DIR) + "/tools/window-program.sh", "-c", s.script});
        EXPECT_EQ(r.status, s.status) << s.what << "\n" << r.err;
        const std::string status_text = corvane_test::read_file(written.string());
        ASSERT_EQ(status_text, std::to_string(s.status) + "\n") << s.what;
        fs::remove(written);
        const std::string log = r.out + r.err;
        const std::string failure =
            corvane_test::program_end_failure(std::atoi(status_text.c_str()), std::chrono::seconds(60), log);
        if (*s.failure == '\0') {
            EXPECT_EQ(failure, "") << s.what;
            continue;
        }
        EXPECT_NE(failure.find(s.failure), std::string::npos) << s.what << ": " << failure;
        // The log's last lines come with it.
        EXPECT_NE(failure.find("the last lines of its log:\n"), std::string::npos) << failure;
    }
    fs::remove_all(dir);
    // No status within the bound fails too, with the log's last lines.
    std::string log;
    for (int i = 1; i <= 100; ++i) log += "line " + std::to_string(i) + "\n";
    const std::string none = corvane_test::program_end_failure(std::nullopt, std::chrono::seconds(60), log);
    EXPECT_NE(none.find("wrote no exit status within 60 s"), std::string::npos) << none;
    EXPECT_NE(none.find("\nline 61\n"), std::string::npos) << none;
    EXPECT_EQ(none.find("\nline 60\n"), std::string::npos) << none;
    EXPECT_TRUE(none.ends_with("line 100")) << none;
}

// Whether process `pid` has ended (a zombie no one reaps counts as ended).
bool process_gone(pid_t pid) {
    const std::string stat = corvane_test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return true;
    const char state = close + 2 < stat.size() ? stat[close + 2] : '?';
    return state == 'Z' || state == 'X';
}

std::vector<pid_t> pids_in(const fs::path& file) {
    std::istringstream in(corvane_test::read_file(file.string()));
    std::vector<pid_t> pids;
    for (pid_t p = 0; in >> p;) pids.push_back(p);
    return pids;
}

struct WindowStand {
    const char* what;
    const char* script;     // the program's stand-in, run by sh -c; PIDS is where it notes its processes
    int bound_s;            // the wait for its status after the close
    const char* failure;    // in the end's failure; empty: the end passes
    int at_most_s;          // the end's own time
};

// The window tests' own end of their program (its windows closed, its status
// awaited) and then the driver's stop, with stand-ins for the driver and the
// program around the real tools/window-program.sh on a real display: a clean
// end after the close passes, a bad one fails, a program showing no window
// fails at once, and nothing the driver started outlives its stop, a program
// that ignores SIGTERM and a process that left the group included.
TEST(WindowProgramEnd, TheTestsOwnEndClosesTheWindowAndLeavesNothingRunning) {
    const WindowStand stands[] = {
        {"a window closed, then a clean end", "echo $$ >>\"$PIDS\"; xmessage shown; exit 0", 30, "", 20},
        {"a window closed, then a failing end", "echo $$ >>\"$PIDS\"; xmessage shown; exit 3", 30,
         "the window program ended with exit status 3", 20},
        {"no window at all", "echo $$ >>\"$PIDS\"; echo starting; sleep 600", 60,
         "showed no window to close on display", 5},
        {"a close and SIGTERM ignored, and a process outside the group",
         "trap '' TERM; echo $$ $PPID >>\"$PIDS\"; setsid sleep 600 & echo $! >>\"$PIDS\"; xmessage shown; "
         "while :; do sleep 0.2; done",
         2, "wrote no exit status within 2 s", 10},
    };
    std::string why;
    auto display = corvane_test::VirtualDisplay::start(why);
    ASSERT_TRUE(display) << why;
    ASSERT_TRUE(corvane_test::find_program("xmessage")) << "xmessage missing: run tools/setup.sh";
    char dir_template[] = "/tmp/corvane-window-stop-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const fs::path dir = dir_template;
    for (const WindowStand& s : stands) {
        SCOPED_TRACE(s.what);
        const fs::path pids = dir / "pids";
        fs::remove(pids);
        // The driver's stand-in ends at once on SIGTERM, as the real one does.
        auto driver = corvane_test::ChildProcess::spawn(
            {"/bin/bash", "-c", "bash \"$0\" -c \"$1\" & wait", std::string(CORVANE_SOURCE_DIR) + "/tools/window-program.sh",
             s.script},
            {{"DISPLAY", display->name()},
             {"CORVANE_WINDOW_PROGRAM", "/bin/sh"},
             {"CORVANE_WINDOW_STATUS_DIR", dir.string()},
             {"PIDS", pids.string()}},
            (dir / "log").string());
        ASSERT_TRUE(driver);
        const fs::path status_file = dir / ("program-status." + std::to_string(driver->pid()));
        // Its window (when it shows one) is up, and takes the close, before
        // the end begins: it is mapped before it names the protocols it takes.
        const bool windowed = std::string(s.script).find("xmessage") != std::string::npos;
        const std::string on_display = "DISPLAY=" + display->name();
        ASSERT_TRUE(corvane_test::wait_until(
            [&] {
                if (!windowed) return !pids_in(pids).empty();
                return velta::test::run_command({"env", on_display, "xdotool", "search", "--onlyvisible", "--name",
                                                 "xmessage"})
                               .status == 0 &&
                       velta::test::run_command({"env", on_display, "xprop", "-name", "xmessage", "WM_PROTOCOLS"})
                               .out.find("WM_DELETE_WINDOW") != std::string::npos;
            },
            std::chrono::seconds(20)));
        const auto started = std::chrono::steady_clock::now();
        const std::string failure = corvane_test::close_and_await_program(
            display->name(), status_file, std::chrono::seconds(s.bound_s),
            [&] { return corvane_test::read_file((dir / "log").string()); });
        driver->stop();
        const auto took = std::chrono::steady_clock::now() - started;
        if (*s.failure == '\0') {
            EXPECT_EQ(failure, "");
        } else {
            EXPECT_NE(failure.find(s.failure), std::string::npos) << failure;
        }
        EXPECT_LT(took, std::chrono::seconds(s.at_most_s));
        const std::vector<pid_t> started_pids = pids_in(pids);
        EXPECT_FALSE(started_pids.empty());
        for (pid_t p : started_pids) EXPECT_TRUE(process_gone(p)) << "process " << p << " outlived the stop";
        fs::remove(status_file);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tools_tests
