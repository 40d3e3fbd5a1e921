// The gpg child's descriptors: a stand-in gpg on PATH lists what it holds.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "mail/security/pgp/gpg_process.h"

namespace velta::mail {
namespace {

namespace fs = std::filesystem;

// The program holds pipes and sockets without close-on-exec: gpg gets its
// own pipes (the status channel on 3) and the standard streams, nothing else.
TEST(GpgProcess, GpgHoldsOnlyItsOwnPipes) {
    const fs::path dir = fs::path(::testing::TempDir()) / "gpg-lister";
    fs::create_directories(dir);
    fs::remove(dir / "gpg");
    fs::create_symlink(std::string(CORVANE_BINARY_DIR) + "/tests/corvane_list_open_fds", dir / "gpg");
    const char* old = std::getenv("PATH");
    const std::string old_path = old ? old : "";
    ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    GpgInvocation inv;
    inv.args = {"--status-fd", kGpgStatusFd};
    const GpgProcessResult r = run_gpg_process(inv);
    ::close(held[0]);
    ::close(held[1]);
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_FALSE(r.error) << r.error->text;
    const std::string listed(r.exit.out.begin(), r.exit.out.end());
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 1) << listed;
    EXPECT_EQ(listed.rfind("3 pipe:", 0), 0u) << listed;
}

}  // namespace
}  // namespace velta::mail
