// The install-kind probes against a stand-in dpkg-query, the version order
// of installed Debian packages against offered releases, and the pkexec line.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/fake_tools.h"
#include "support/stderr_capture.h"
#include "updates/install_kind.h"
#include "zav_fixture.h"

namespace velta::updates {
namespace {

TEST(DebVersionOrder, SemverAndDebianForms) {
    struct Row {
        const char *installed, *offered;
        bool at_least;
    };
    // Numeric parts compare as numbers, so rc.2 is below rc.10, and build metadata does not count.
    // An epoch outranks the rest: 1:0.1.0-1 beats 9.0.0. A version that cannot be read on either
    // side, such as 0.2 or x:0.2.3, gives false.
    const Row rows[] = {
        {"0.2.3", "0.2.3", true},
        {"v0.2.3", "0.2.3", true},
        {"0.2.3", "v0.2.4", false},
        {"0.2.3-beta.1", "0.2.3", false},
        {"0.2.3", "0.2.3-beta.1", true},
        {"0.2.3-alpha", "0.2.3-beta", false},
        {"0.2.3-rc.2", "0.2.3-rc.10", false},
        {"0.2.3+build.2", "0.2.3+build.1", true},
        {"0.2", "0.1.0", false},
        {"0.2.3", "0.2", false},
        {"1.10.0", "1.9.9", true},
        // Debian revisions and epochs: the same upstream release counts as installed.
        {"0.2.3-1", "0.2.3", true},
        {"0.2.3-0ubuntu1", "0.2.3", true},
        {"0.2.3-1+deb12u1", "0.2.4", false},
        {"1:0.2.3", "0.2.3", true},
        {"1:0.1.0-1", "9.0.0", true},
        {"0.2.3~beta.1-1", "0.2.3", false},
        {"0.2.3~beta.2-1", "0.2.3-beta.1", true},
        {"0.2.3-1", "0.2.3-beta.1", true},
        {"0.2.2-9", "0.2.3", false},
        {"0.2-1", "0.1.0", false},
        {"x:0.2.3", "0.2.3", false},
        {"", "0.2.3", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(deb_version_at_least(r.installed, r.offered), r.at_least) << r.installed << " vs " << r.offered;
}

// A line counts only if its path is the executable and a package name stands before it. Diversion
// lines are passed over, and the first of several owners is taken. The name may itself hold a
// colon, as in corvane:amd64, so cutting at the first colon would lose the architecture.
TEST(DpkgSearchOutput, PicksTheOwningPackage) {
    const std::string exe = "/usr/bin/corvane";
    struct Row {
        std::string output;
        std::optional<std::string> package;
    };
    const Row rows[] = {
        {"corvane: /usr/bin/corvane\n", "corvane"},
        {"diversion by foo from: /usr/bin/corvane\ndiversion by foo to: /usr/bin/corvane.real\ncorvane: "
         "/usr/bin/corvane\n",
         "corvane"},
        {"corvane, corvane-extra: /usr/bin/corvane\r\n", "corvane"},
        {"corvane:amd64: /usr/bin/corvane", "corvane:amd64"},
        {"corvane:   /usr/bin/corvane  \n", "corvane"},
        {"other: /usr/bin/other\n", std::nullopt},
        {": /usr/bin/corvane\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& r : rows) EXPECT_EQ(package_from_dpkg_search(r.output, exe), r.package) << r.output;
    // The path matches byte for byte, yet text that is not valid UTF-8 yields no package.
    EXPECT_FALSE(package_from_dpkg_search("x: \xff", "\xff"));
}

// The probes read APPIMAGE from the environment. It is cleared before each test, so the caller's
// own setting cannot change the result, and after it, so a value set by one test does not reach
// the next.
struct ProbeFixture : ::testing::Test {
    storage::testing::TempDir dir;
    void SetUp() override { ::unsetenv("APPIMAGE"); }
    void TearDown() override { ::unsetenv("APPIMAGE"); }
};

TEST_F(ProbeFixture, FindsTheDebianPackageThroughDpkgQuery) {
    test::FakeTool dpkg(dir.path(), "dpkg-query",
                        "if [ \"$1\" = -S ]; then echo \"corvane:amd64: $2\"; exit 0; fi\n"
                        "printf ' 0.2.3-1 \\n'\n");
    SystemTools tools{dpkg.path(), "/nonexistent/pkexec"};
    // Linux adds " (deleted)" to the link of a running executable whose file has been removed or
    // replaced. The suffix must go before the search, as the first recorded call shows.
    auto found = find_deb_package(tools, "/usr/bin/corvane (deleted)");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "corvane:amd64");
    // The tool printed spaces around the version; they are trimmed off.
    EXPECT_EQ(found->version, "0.2.3-1");
    const auto calls = dpkg.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-S", "/usr/bin/corvane"}));
    // The version is asked for under the full name, architecture included, exactly as the search
    // returned it.
    EXPECT_EQ(calls[1], (std::vector<std::string>{"-W", "-f=${Version}", "corvane:amd64"}));
    EXPECT_EQ(install_kind(tools), "deb");
}

TEST_F(ProbeFixture, TheRunningProgramsPackageIsAskedOnceAndKeptByEveryCopyOfTheTools) {
    test::FakeTool dpkg(dir.path(), "dpkg-query",
                        "if [ \"$1\" = -S ]; then echo \"corvane: $2\"; exit 0; fi\necho 0.2.3-1\n");
    SystemTools tools{dpkg.path(), "/nonexistent/pkexec"};
    // Copied before anything has been asked, so the answer has to live in state that both objects
    // share; a result stored in each object would make the copy run its own probe.
    const SystemTools copy = tools;
    EXPECT_EQ(running_deb_package(tools), "corvane");
    EXPECT_EQ(install_kind(copy), "deb");
    EXPECT_EQ(running_deb_package(copy), "corvane");
    // The first probe's search and version, nothing after it.
    EXPECT_EQ(dpkg.calls().size(), 2u);

    // Finding nothing is kept as well.
    test::FakeTool failing(dir.path(), "dpkg-query-none", "exit 1\n");
    SystemTools none{failing.path(), ""};
    EXPECT_FALSE(running_deb_package(none));
    EXPECT_EQ(install_kind(none), "autre");
    // Two questions, one search: the failed result is remembered instead of being tried again.
    EXPECT_EQ(failing.calls().size(), 1u);
}

TEST_F(ProbeFixture, NothingFoundGivesAutre) {
    test::FakeTool failing(dir.path(), "dpkg-query", "echo 'dpkg-query: no path found' >&2; exit 1\n");
    EXPECT_FALSE(find_deb_package({failing.path(), ""}, "/usr/local/bin/corvane"));
    EXPECT_EQ(install_kind({failing.path(), ""}), "autre");

    test::FakeTool blank(dir.path(), "dpkg-query-blank",
                         "if [ \"$1\" = -S ]; then echo \"corvane: $2\"; exit 0; fi\necho '   '\n");
    // The search succeeds here, but a version of nothing but spaces still means that no package
    // was found.
    EXPECT_FALSE(find_deb_package({blank.path(), ""}, "/usr/bin/corvane"));
    // No dpkg-query on this system.
    EXPECT_EQ(install_kind({(dir.path() / "missing").string(), ""}), "autre");
}

TEST_F(ProbeFixture, AnAppImageIsNeverAPackage) {
    test::FakeTool dpkg(dir.path(), "dpkg-query", "echo \"corvane: $2\"\n");
    ::setenv("APPIMAGE", "", 1);
    // The variable is set to an empty value: its presence decides, not its content.
    EXPECT_EQ(install_kind({dpkg.path(), ""}), "appimage");
    EXPECT_FALSE(find_deb_package({dpkg.path(), ""}, "/usr/bin/corvane"));
    // The tool would have named a package, so the empty call list proves that the environment is
    // checked before dpkg-query is run.
    EXPECT_TRUE(dpkg.calls().empty());
}

TEST_F(ProbeFixture, ACmakeInstallIsAutre) {
    // A build installed with `cmake --install`: its executable belongs to no package.
    test::FakeTool dpkg(dir.path(), "dpkg-query",
                        "echo \"dpkg-query: no path found matching pattern $2\" >&2; exit 1\n");
    // Asked at every launch: dpkg-query's complaint is its own, not the program's.
    test::StderrCapture stderr_text;
    // This and the next line each build their own tools object, so no answer is shared between
    // them and the search runs twice.
    EXPECT_FALSE(running_deb_package({dpkg.path(), ""}));
    EXPECT_EQ(install_kind({dpkg.path(), ""}), "autre");
    EXPECT_EQ(stderr_text.text(), "");
    // One search per probe, and no version query after a failed search.
    ASSERT_EQ(dpkg.calls().size(), 2u);
    for (const auto& c : dpkg.calls()) EXPECT_EQ(c.at(0), "-S");
}

TEST(PkexecLine, RelativeFilesGetADotSlash) {
    // Without a slash, apt-get would take corvane.deb for a package name instead of a local file.
    // The variable goes through env because pkexec starts its program with a minimal environment.
    // A path that is already absolute is left alone.
    EXPECT_EQ(pkexec_apt_install_args("corvane.deb"),
              (std::vector<std::string>{"pkexec", "env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y",
                                        "./corvane.deb"}));
    EXPECT_EQ(pkexec_apt_install_args("/tmp/c.deb").back(), "/tmp/c.deb");
}

}  // namespace
}  // namespace velta::updates
