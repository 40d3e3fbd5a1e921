// Protection at rest across runs of the program with and without a real
// Secret Service (GNOME Keyring on a bus of its own): what was sealed while
// the keyring was away still opens when it answers again, and the reverse.
// Each run is a child process of this binary.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/secret_service_store.h"
#include "platform/user_protection.h"
#include "support/release_tools.h"
#include "support/patience.h"

namespace velta::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStepsVar = "CORVANE_PROTECTION_STEPS";
constexpr const char* kDirVar = "CORVANE_PROTECTION_DIR";

std::string shell_quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One run of the program in `root` (its home and keyring folders), with or
// without a Secret Service; `steps` are "seal:TEXT" and "open:TEXT" ("open:"
// alone: must not open), done in order on the file "sealed".
std::string run_program(const fs::path& root, bool keyring, const std::string& steps) {
    for (const char* d : {"home", "data", "config", "run"}) fs::create_directories(root / d);
    fs::permissions(root / "run", fs::perms::owner_all);
    // The child runs one case whole, whatever shard this process is.
    std::string env = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX CORVANE_TEST_NO_BUS=1 HOME=" + shell_quoted((root / "home").string()) +
                      " XDG_DATA_HOME=" + shell_quoted((root / "data").string()) +
                      " XDG_CONFIG_HOME=" + shell_quoted((root / "config").string()) +
                      " XDG_RUNTIME_DIR=" + shell_quoted((root / "run").string()) + " " + kDirVar + "=" +
                      shell_quoted(root.string()) + " " + kStepsVar + "=" + shell_quoted(steps);
    const std::string self = shell_quoted(fs::read_symlink("/proc/self/exe").string());
    const std::string filter = " --gtest_filter=UserProtectionRun.Steps";
    std::string cmd;
    if (keyring) {
        // An empty password: the login keyring is made, or opened again, unlocked.
        cmd = env + " dbus-run-session -- sh -c " +
              shell_quoted("printf '\\n' | gnome-keyring-daemon --foreground --unlock --components=secrets "
                           ">/dev/null 2>&1 & k=$!; gdbus wait --session --timeout 20 org.freedesktop.secrets; "
                           "\"$0\"" + filter + "; s=$?; kill $k; wait $k; exit $s") +
              " " + self + " 2>&1";
    } else {
        cmd = env + " DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/corvane-bus " + self + filter + " 2>&1";
    }
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

bool passed(const std::string& out) { return out.find("[  PASSED  ] 1 test") != std::string::npos; }

struct UserProtectionKeyring : ::testing::Test {
    fs::path root;
    void SetUp() override {
        for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "gdbus"})
            ASSERT_TRUE(test::have_tool(tool)) << tool << " is not installed";
        std::string tmpl = (fs::temp_directory_path() / "cvkr-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        root = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

TEST_F(UserProtectionKeyring, SealedWithoutTheKeyringOpensWhenItAnswersAndMovesToIt) {
    auto out = run_program(root, false, "seal:token one");
    ASSERT_TRUE(passed(out)) << out;
    out = run_program(root, true, "open:token one,seal:token two,open:token two");
    ASSERT_TRUE(passed(out)) << out;
    // Under the keyring's key now: the key file no longer opens it.
    fs::remove(root / "protection" / "key");
    out = run_program(root, true, "open:token two");
    EXPECT_TRUE(passed(out)) << out;
}

TEST_F(UserProtectionKeyring, SealedWhileTheKeyringWasAwayOpensWhenItIsBack) {
    auto out = run_program(root, true, "seal:token one");
    ASSERT_TRUE(passed(out)) << out;
    out = run_program(root, false, "open:,seal:token two,open:token two");
    ASSERT_TRUE(passed(out)) << out;
    out = run_program(root, true, "open:token two,seal:token three,open:token three");
    EXPECT_TRUE(passed(out)) << out;
}

// The child's side: one run of the program.
TEST(UserProtectionRun, Steps) {
    const char* steps = std::getenv(kStepsVar);
    const char* dir = std::getenv(kDirVar);
    if (!steps || !dir) GTEST_SKIP() << "runs in the children of UserProtectionKeyring";
    auto store = std::make_shared<SecretServiceStore>();
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") &&
        std::string_view(std::getenv("DBUS_SESSION_BUS_ADDRESS")).find("/nonexistent/") == std::string_view::npos) {
        // The keyring was just started beside this run: wait until it stores.
        const auto deadline = std::chrono::steady_clock::now() + velta::test::kPatience;
        while (!store->set(kCredentialService, "probe", "1").ok() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(store->set(kCredentialService, "probe", "1").ok()) << "the keyring did not answer";
    }
    auto protection = make_user_protection(store, fs::path(dir) / "protection" / "key", nullptr);
    const fs::path sealed = fs::path(dir) / "sealed";
    std::string_view rest = steps;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string step(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (step.starts_with("seal:")) {
            auto text = protection->protect(step.substr(5));
            ASSERT_TRUE(text.ok()) << step << ": " << text.error().text();
            std::ofstream(sealed, std::ios::binary | std::ios::trunc) << text.value();
        } else {
            std::ifstream in(sealed, std::ios::binary);
            const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            const std::string want = step.substr(5);
            if (want.empty()) EXPECT_FALSE(protection->unprotect(content)) << step;
            else EXPECT_EQ(protection->unprotect(content), want) << step;
        }
    }
}

}  // namespace
}  // namespace velta::platform
