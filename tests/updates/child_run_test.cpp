#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "updates/child_run.h"

namespace velta::updates {
namespace {

// The one runner behind pkexec, dpkg-query, gpg and dpkg-deb: its exit,
// its captured output and the input it is given.
TEST(ChildRun, ReportsTheExitAndWhatWasCaptured) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::optional<std::string> input;
        ChildOutput output;
        std::optional<int> code;
        std::string captured;
    };
    const Case cases[] = {
        {"captured with its exit code", {"/bin/sh", "-c", "printf 'paquet: /usr/bin/x'; exit 3"}, std::nullopt,
         ChildOutput::captured, 3, "paquet: /usr/bin/x"},
        {"no input reads an empty standard input", {"/bin/cat"}, std::nullopt, ChildOutput::captured, 0, ""},
        {"the input reaches the program", {"/bin/cat"}, std::string("script\n"), ChildOutput::captured, 0, "script\n"},
        {"an inherited output is not captured", {"/bin/sh", "-c", "exit 0"}, std::nullopt, ChildOutput::inherited, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildExit exit = run_child(c.argv, c.input, c.output);
        EXPECT_EQ(exit.start_errno, 0);
        EXPECT_EQ(exit_code(exit), c.code);
        EXPECT_EQ(exit.output, c.captured);
    }
}

TEST(ChildRun, AMissingProgramOrASignalHasNoExitCode) {
    const ChildExit missing = run_child({"/nonexistent/dpkg-query", "-S", "x"}, std::nullopt, ChildOutput::captured);
    EXPECT_EQ(missing.start_errno, ENOENT);
    EXPECT_EQ(exit_code(missing), std::nullopt);
    const ChildExit killed = run_child({"/bin/sh", "-c", "kill -TERM $$"}, std::nullopt, ChildOutput::captured);
    EXPECT_EQ(exit_code(killed), std::nullopt);
    EXPECT_EQ(killed.signal, 15);
}

}  // namespace
}  // namespace velta::updates
