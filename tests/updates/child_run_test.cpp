#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_start.h"
#include "support/stderr_capture.h"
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

// A child whose end the wait cannot read (ECHILD: here the kernel reaps it
// itself, SIGCHLD being ignored) ran to no known end: no exit code, the
// wait's error kept, never a success.
TEST(ChildRun, AChildWhoseEndCannotBeReadHasNoExitCode) {
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    const ChildExit ended = run_child({"/bin/sh", "-c", "exit 0"}, std::nullopt, ChildOutput::captured);
    ASSERT_EQ(::sigaction(SIGCHLD, &previous, nullptr), 0);
    EXPECT_EQ(ended.start_errno, 0);
    EXPECT_EQ(ended.wait_errno, ECHILD);
    EXPECT_EQ(ended.code, std::nullopt);
    EXPECT_EQ(exit_code(ended), std::nullopt);
}

// A descriptor the spawn cannot arrange is a failed start, not a child
// started without it.
TEST(ChildStart, ADescriptorThatCannotBeArrangedFailsTheStart) {
    const std::vector<std::pair<int, int>> cases[] = {
        {{platform::kNullDevice, -1}},
        {{1, -2}},
    };
    for (const auto& descriptors : cases) {
        SCOPED_TRACE(descriptors.front().second);
        pid_t pid = -1;
        const int rc = platform::start_child({.argv = {"/bin/true"}, .descriptors = descriptors}, pid);
        if (rc == 0) ::waitpid(pid, nullptr, 0);
        EXPECT_EQ(rc, EBADF);
    }
}

// The program holds pipes and sockets without close-on-exec: a child gets
// its own pipes and the standard streams, nothing else.
TEST(ChildRun, AChildHoldsOnlyTheStandardStreams) {
    const std::string lister = std::string(CORVANE_BINARY_DIR) + "/tests/corvane_list_open_fds";
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    const ChildExit captured = run_child({lister}, std::nullopt, ChildOutput::captured);
    const ChildExit fed = run_child({lister}, std::string(), ChildOutput::captured);
    ::close(held[0]);
    ::close(held[1]);
    EXPECT_EQ(exit_code(captured), 0);
    EXPECT_EQ(captured.output, "");
    EXPECT_EQ(exit_code(fed), 0);
    EXPECT_EQ(fed.output, "");
}

// A captured child's complaints are captured too, never printed by the program.
TEST(ChildRun, ACapturedChildsStandardErrorIsItsOwn) {
    test::StderrCapture stderr_text;
    const ChildExit exit = run_child({"/bin/sh", "-c", "echo 'no path found' >&2; printf out; exit 1"}, std::nullopt,
                                     ChildOutput::captured);
    EXPECT_EQ(stderr_text.text(), "");
    EXPECT_EQ(exit.output, "out");
    EXPECT_EQ(exit.errors, "no path found\n");
}

}  // namespace
}  // namespace velta::updates
