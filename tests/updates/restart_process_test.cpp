#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "updates/zav_setup.h"

namespace {

namespace fs = std::filesystem;

// The restart replaces a process that holds pipes, sockets and /proc files
// without close-on-exec, as the running program does: the new program must
// get none of them.
TEST(RestartProcess, TheRestartedProgramHoldsOnlyTheStandardStreams) {
    const fs::path out = fs::path(::testing::TempDir()) / "restart-fds.txt";
    const std::string lister = std::string(CORVANE_BINARY_DIR) + "/tests/corvane_list_open_fds";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int listing = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (listing < 0 || ::dup2(listing, 1) < 0) ::_exit(3);
        ::close(listing);
        int pipe_ends[2];
        int sockets[2];
        if (::pipe(pipe_ends) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0) ::_exit(4);
        if (::open("/proc/self/stat", O_RDONLY) < 0) ::_exit(5);
        velta::updates::restart_process(lister);
        ::_exit(6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(corvane_test::read_file(out.string()), "");
}

}  // namespace
