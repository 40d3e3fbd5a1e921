// tools/window-program.sh around stand-ins for the window program, and how
// the window tests read the status it writes: only a clean end passes.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/program_end.h"
#include "support/run_command.h"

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

}  // namespace
}  // namespace tools_tests
