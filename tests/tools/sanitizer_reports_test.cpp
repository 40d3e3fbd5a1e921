// tools/check-sanitizer-reports.py read on hand-made report folders and
// ctest logs: what a sanitizer's runtime wrote anywhere fails the run, named
// with its test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace tools_tests {
namespace {

namespace fs = std::filesystem;

// One run of the script: the files and log it reads, and the exit status and output expected of
// it.
struct Case {
    const char* what;
    // Keys are paths below the folder; one that ends in a slash, such as "test_f.16.x/", makes an
    // empty folder and no file.
    std::map<std::string, std::string> files;  // under the reports folder
    std::string log;                           // ctest's LastTest.log; @ is the reports folder
    int status;
    // Pieces that must each occur somewhere in standard output. Their order and any further output
    // are not checked, so an empty list tests the status alone.
    std::vector<std::string> printed;
};

// Builds one test's block of a ctest log. The "@" stays in the text until check_case puts the real
// folder in. `output` has to end with a newline, or the end marker would join its last line. Two
// blocks joined for the same test stand for a first attempt and its retry.
std::string named_block(const std::string& test, const std::string& folder, const std::string& output,
                        const char* verdict = "Passed") {
    return "1/3 Testing: " + test + "\nOutput:\n----\n[sanitizer reports] @/" + folder + "\n" + output +
           "<end of output>\nTest time =   0.01 sec\n----\nTest " + verdict + ".\n";
}

// Runs the check on the case's folder and log (with `flags` first) and
// compares its status and what it printed.
void check_case(const Case& c, const std::vector<std::string>& flags = {}) {
    // A writable array, since mkdtemp replaces the X's in place.
    char dir_template[] = "/tmp/corvane-report-check-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const fs::path dir = dir_template;
    const fs::path reports = dir / "reports";
    fs::create_directories(reports);
    for (const auto& [path, text] : c.files) {
        const fs::path file = reports / path;
        // For "test_f.16.x/" the parent path is "test_f.16.x" itself, so this call already makes
        // the empty folder and the next line writes nothing.
        fs::create_directories(file.parent_path());
        if (!path.ends_with("/")) std::ofstream(file) << text;
    }
    std::string log = c.log;
    // Every "@" is replaced, so a case's own output cannot contain one. The search goes on inside
    // the inserted path, which holds no "@" of its own, and so it ends.
    for (std::size_t at = log.find('@'); at != std::string::npos; at = log.find('@', at + 1))
        log.replace(at, 1, reports.string());
    // The temporary stream closes at the end of the statement, so the log is complete on disk
    // before the script starts.
    std::ofstream(dir / "LastTest.log") << log;
    std::vector<std::string> command{"python3", std::string(CORVANE_SOURCE_DIR) + "/tools/check-sanitizer-reports.py"};
    command.insert(command.end(), flags.begin(), flags.end());
    command.push_back((dir / "LastTest.log").string());
    command.push_back(reports.string());
    const auto r = velta::test::run_command(command);
    // Expectations rather than assertions from here on: a mismatch is recorded and the function
    // still reaches the removal of its folder.
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    for (const std::string& line : c.printed)
        EXPECT_NE(r.out.find(line), std::string::npos) << c.what << ": " << line << "\n" << r.out;
    fs::remove_all(dir);
}

TEST(SanitizerReportCheck, AnyFileARuntimeWroteFailsTheRunWithItsTest) {
    // Without flags a report means status 1. The second case has an empty log, so the name test_b
    // can come only from the folder "test_b.12.x". In the fourth the report stands in the first
    // block's output alone, which makes it attempt 1, and the file "keep" is empty. The last shows
    // that empty files and folders count as no report: status 0.
    const Case cases[] = {
        {"the runtime's own failure, in a folder the log names",
         {{"test_a.11.x/asan.11", "==11==AddressSanitizer CHECK failed: asan_thread.cpp:369 \"((ptr[0] == "
                                  "kCurrentStackFrameMagic)) != (0)\" (0x0, 0x0)\n"}},
         named_block("test_a", "test_a.11.x", ""),
         1,
         {"[sanitizer] test_a, attempt 1:", "AddressSanitizer CHECK failed: asan_thread.cpp:369"}},
        {"LeakSanitizer's fatal error, in a folder the log lost",
         {{"test_b.12.x/asan.40", "==40==LeakSanitizer has encountered a fatal error.\n==40==HINT: try "
                                  "LSAN_OPTIONS=verbosity=1\n"}},
         "",
         1,
         {"[sanitizer] test_b (a test process ctest's log does not name):",
          "==40==LeakSanitizer has encountered a fatal error."}},
        {"a report of a sanitized child",
         {{"test_c.13.x/ubsan.41", "src/x.cpp:3:5: runtime error: signed integer overflow\nSUMMARY: "
                                   "UndefinedBehaviorSanitizer: undefined-behavior src/x.cpp:3:5\n"}},
         named_block("test_c", "test_c.13.x", ""),
         1,
         {"[sanitizer] test_c, attempt 1:", "runtime error: signed integer overflow"}},
        {"a report in the output of an attempt its retry passed",
         {{"test_d.14.x/keep", ""}},
         named_block("test_d", "test_d.14.x", "a.cpp:1:2: runtime error: load of null pointer\n") +
             named_block("test_d", "test_d.14.x", ""),
         1,
         {"[sanitizer] test_d, attempt 1:", "runtime error: load of null pointer"}},
        {"an empty report file and an empty folder", {{"test_e.15.x/asan.1", ""}, {"test_f.16.x/", ""}},
         named_block("test_e", "test_e.15.x", ""), 0, {}},
    };
    for (const Case& c : cases) check_case(c);
}

// The run's closing section names what failed: a shard whose only fault is a
// report in its folder (its retry passed), the case the report came in, and
// the report's first lines; a failed case with its message.
TEST(SanitizerReportCheck, TheFailuresSectionNamesTheShardTheCaseAndTheReport) {
    // The first case below expects the error, READ and frame lines of this text, the first two
    // indented by two spaces.
    const std::string use_after_free =
        "==21==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020 at pc 0x7f01\n"
        "READ of size 8 at 0x6020 thread T3\n"
        "    #0 0x7f01 in velta::AsyncMutex::unlock() src/core/async_mutex.cpp:71\n"
        "SUMMARY: AddressSanitizer: heap-use-after-free src/core/async_mutex.cpp:71\n";
    // With --failures the expected status is 0 even where a report exists. In the first case
    // DeviceLink.Polls has a RUN line and no OK line in the first block, so attempt 1 ended inside
    // it; the report lies in that block's folder, 21, not in the retry's, 22. In the second every
    // RUN has its OK, so the report belongs to no case, and the newline in the expected text rules
    // out a case name after it. In the third the newline likewise keeps the passed Calls.Next out
    // of the list.
    const Case cases[] = {
        {"a report in the folder of an attempt its retry passed",
         {{"test_u_2_of_3.21.x/asan.21", use_after_free}},
         named_block("test_u_2_of_3", "test_u_2_of_3.21.x",
                     "[ RUN      ] Lock.Held\n[       OK ] Lock.Held (2 ms)\n[ RUN      ] DeviceLink.Polls\n", "Failed") +
             named_block("test_u_2_of_3", "test_u_2_of_3.22.x",
                         "[ RUN      ] DeviceLink.Polls\n[       OK ] DeviceLink.Polls (9 ms)\n"),
         0,
         {"[failures] test_u_2_of_3, attempt 1 failed; ended inside DeviceLink.Polls",
          "[failures] test_u_2_of_3, attempt 1: a sanitizer report in DeviceLink.Polls",
          "  ==21==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020",
          "  READ of size 8 at 0x6020 thread T3", "in velta::AsyncMutex::unlock() src/core/async_mutex.cpp:71"}},
        {"a leak at the process's end, after every case",
         {{"test_b.23.x/asan.23", "==23==ERROR: LeakSanitizer: detected memory leaks\n\nDirect leak of 96 byte(s)\n"}},
         named_block("test_b", "test_b.23.x", "[ RUN      ] Relay.Ends\n[       OK ] Relay.Ends (1 ms)\n"),
         0,
         {"[failures] test_b, attempt 1: a sanitizer report\n", "  ==23==ERROR: LeakSanitizer: detected memory leaks"}},
        {"a failed case and its message",
         {},
         named_block("test_c", "test_c.24.x",
                     "[ RUN      ] Calls.Answer\nx.cpp:3: Failure\nExpected equality of these values:\n"
                     "[  FAILED  ] Calls.Answer (1 ms)\n[ RUN      ] Calls.Next\n[       OK ] Calls.Next (1 ms)\n",
                     "Failed"),
         0,
         {"[failures] test_c, attempt 1 failed: Calls.Answer\n", "  x.cpp:3: Failure\n  Expected equality"}},
    };
    for (const Case& c : cases) check_case(c, {"--failures"});
}

}  // namespace
}  // namespace tools_tests
