// The update plugin in the real window run as an AppImage: the running
// program sits in the old image's mount (an AppImage-shaped stand-in that
// copies its payload to a folder and execs it there), an update replaces
// the image file, and the restart starts the new image, whose program
// records its version.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "support/corvane_window.h"
#include "support/fake_update_server.h"
#include "support/page_actions.h"
#include "support/release_tools.h"
#include "support/run_command.h"

using nlohmann::json;

namespace appimage_update_e2e {
namespace {

namespace fs = std::filesystem;

auto* const kBus = corvane_test::window_bus();

// The members follow the order of an update: a signing key, a server that offers the new image,
// and a window whose program was started from the old one. They are shared by the suite and live
// in one temporary folder.
class AppImageUpdateE2e : public ::testing::Test {
protected:
    static inline std::unique_ptr<corvane_test::CorvaneWindow> window;
    static inline std::string skip_reason;
    static inline std::string failure;
    static inline fs::path dir;
    static inline std::unique_ptr<velta::test::FakeUpdateServer> server;
    static inline std::optional<velta::test::MinisignKey> key;

    static fs::path image() { return dir / "Corvane.AppImage"; }
    static fs::path mounts() { return dir / "mounts"; }
    static fs::path record() { return dir / "started.txt"; }

    static void SetUpTestSuite() {
        // mkdtemp writes the folder's final name over the XXXXXX, so it needs a string it may
        // change.
        std::string tmpl = (fs::temp_directory_path() / "corvane-appimage-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        fs::create_directories(mounts());
        key = velta::test::MinisignKey::make(dir / "minisign");
        // Without a key nothing can be signed, so no window is started; SetUp sees the empty key
        // and skips.
        if (!key) return;
        server = std::make_unique<velta::test::FakeUpdateServer>();
        velta::test::write_all(image(), velta::test::fake_appimage("0.2.3", record()));
        // The image is run as a program, which a freshly written file does not allow by itself.
        fs::permissions(image(), fs::perms(0755));
        // What the kernel names inside the running image: the program in its mount.
        auto where = velta::test::run_command({"/usr/bin/env", "TMPDIR=" + mounts().string(), image().string(), "--where"});
        // The printed path ends in a newline; left in place, it would be part of the name and the
        // path would match no file.
        std::string mounted = where.out;
        while (!mounted.empty() && mounted.back() == '\n') mounted.pop_back();
        const json config = {{"channel", "stable"},
                             {"endpoints", {server->endpoint()}},
                             {"project", "corvane"},
                             {"pubkey", key->public_b64()}};
        // TMPDIR is the same folder as in the --where run, so the program's path printed there
        // also holds for the window. APPIMAGE names the file that the update has to replace.
        auto started = corvane_test::CorvaneWindow::start("appimage_update_e2e",
                                                          {{"APPIMAGE", image().string()},
                                                           {"TMPDIR", mounts().string()},
                                                           {"CORVANE_TEST_EXECUTABLE", mounted},
                                                           {"CORVANE_TEST_ZAV_CONFIG", config.dump()}});
        skip_reason = started.skip;
        failure = started.failure;
        window = std::move(started.window);
    }

    static void TearDownTestSuite() {
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        // The window is closed before the server it may still ask, and the folder goes last.
        // Removing it reports errors through ec, so a file that cannot be deleted does not throw
        // out of the teardown.
        if (window) window->finish(!suite || suite->Failed());
        window.reset();
        server.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void SetUp() override {
        // Asked first: with no key the skip text is empty and the window null, which would
        // otherwise read as a failed start.
        if (!key) GTEST_SKIP() << "minisign is not installed";
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
        ASSERT_TRUE(window) << "the window could not be driven: " << failure;
    }
};

TEST_F(AppImageUpdateE2e, TheRestartAfterAnUpdateRunsTheNewImage) {
    EXPECT_EQ(window->invoke("plugin:zav|status")["value"]["install"], "appimage");
    const std::string next = velta::test::fake_appimage("0.5.0", record());
    // Signing works on a file, so the image is written to disk as well as served. Signature, hash,
    // served file and the final comparison all refer to these same bytes.
    velta::test::write_all(dir / "0.5.0.AppImage", next);
    server->file("/files/0.5.0.AppImage", next);
    const json manifest = {{"version", "0.5.0"},
                           {"url", server->origin() + "/files/0.5.0.AppImage"},
                           {"signature", key->signature_b64(dir / "0.5.0.AppImage")},
                           {"zav", {{"schema", "1"}, {"mandatory", false}, {"sha256", velta::test::sha256_of(next)}}}};
    server->manifest("stable", manifest.dump());

    const json checked = window->invoke("plugin:zav|check");
    ASSERT_EQ(checked["ok"], true) << checked.dump();
    ASSERT_EQ(checked["value"]["version"], "0.5.0") << checked.dump();
    const json installed = window->invoke("plugin:zav|install");
    ASSERT_EQ(installed, json({{"ok", true}, {"value", "complet"}})) << window->log();
    // Compared byte for byte before the restart: the file is already the new image while the old
    // program is still running from its mount.
    EXPECT_EQ(velta::test::read_all(image()), next);

    // The restart never answers, and the page may be gone before the
    // script that starts it returns.
    corvane_test::PageSteps steps(*window);
    try {
        steps.run("window.__CORVANE_SHELL__.invoke('plugin:zav|restart', {}); return true;");
    } catch (const std::exception&) {
    }
    // The record file is the proof of the restart, so the wait looks at the disk and needs no
    // answer from the page.
    ASSERT_TRUE(steps.until([] { return fs::exists(record()); })) << window->log();
    EXPECT_EQ(velta::test::read_all(record()), "corvane 0.5.0\n");
    // Dropped here without finish(), as the page it drove has ended; TearDownTestSuite then finds
    // no window and does not call finish() either.
    window.reset();
}

}  // namespace
}  // namespace appimage_update_e2e
