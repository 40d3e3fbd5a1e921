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

struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // under the reports folder
    std::string log;                           // ctest's LastTest.log; @ is the reports folder
    int status;
    std::vector<std::string> printed;
};

std::string named_block(const std::string& test, const std::string& folder, const std::string& output) {
    return "1/3 Testing: " + test + "\nOutput:\n----\n[sanitizer reports] @/" + folder + "\n" + output +
           "<end of output>\n";
}

TEST(SanitizerReportCheck, AnyFileARuntimeWroteFailsTheRunWithItsTest) {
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
    for (const Case& c : cases) {
        char dir_template[] = "/tmp/corvane-report-check-XXXXXX";
        ASSERT_NE(::mkdtemp(dir_template), nullptr);
        const fs::path dir = dir_template;
        const fs::path reports = dir / "reports";
        fs::create_directories(reports);
        for (const auto& [path, text] : c.files) {
            const fs::path file = reports / path;
            fs::create_directories(file.parent_path());
            if (!path.ends_with("/")) std::ofstream(file) << text;
        }
        std::string log = c.log;
        for (std::size_t at = log.find('@'); at != std::string::npos; at = log.find('@', at + 1))
            log.replace(at, 1, reports.string());
        std::ofstream(dir / "LastTest.log") << log;
        const auto r = velta::test::run_command({"python3", std::string(CORVANE_SOURCE_DIR) +
                                                                 "/tools/check-sanitizer-reports.py",
                                                 (dir / "LastTest.log").string(), reports.string()});
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
        for (const std::string& line : c.printed)
            EXPECT_NE(r.out.find(line), std::string::npos) << c.what << ": " << line << "\n" << r.out;
        fs::remove_all(dir);
    }
}

}  // namespace
}  // namespace tools_tests
