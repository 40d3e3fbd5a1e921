// The update plugin through the page's plugin interface in the real window:
// status and set_channel, "lock" kept from the page, the Android-store
// commands unknown here, and the install kind from a stand-in dpkg-query.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "support/corvane_window.h"
#include "support/fake_tools.h"

using corvane_test::WebDriverSession;
using nlohmann::json;

namespace update_plugin_e2e {
namespace {

namespace fs = std::filesystem;

auto* const kBus = corvane_test::window_bus();

class UpdatePluginE2e : public ::testing::Test {
protected:
    static inline std::unique_ptr<corvane_test::CorvaneWindow> window;
    static inline std::string skip_reason;
    static inline std::string failure;
    static inline fs::path tools_dir;
    static inline std::unique_ptr<velta::test::FakeTool> dpkg;

    static void SetUpTestSuite() {
        std::string tmpl = (fs::temp_directory_path() / "corvane-zav-XXXXXX").string();
        tools_dir = mkdtemp(tmpl.data());
        // The running program belongs to the package "corvane" at 0.2.3-1.
        dpkg = std::make_unique<velta::test::FakeTool>(
            tools_dir, "dpkg-query",
            "if [ \"$1\" = -S ]; then echo \"corvane: $2\"; exit 0; fi\necho 0.2.3-1\n");
        auto started = corvane_test::CorvaneWindow::start("update_plugin_e2e",
                                                          {{"CORVANE_TEST_DPKG_QUERY", dpkg->path()}});
        skip_reason = started.skip;
        failure = started.failure;
        window = std::move(started.window);
    }

    static void TearDownTestSuite() {
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        if (window) window->finish(!suite || suite->Failed());
        window.reset();
        std::error_code ec;
        fs::remove_all(tools_dir, ec);
    }

    void SetUp() override {
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
        ASSERT_TRUE(window) << "the window could not be driven: " << failure;
    }

    static json invoke(const std::string& cmd, const json& args = json::object()) {
        return window->invoke(cmd, args);
    }
};

TEST_F(UpdatePluginE2e, StatusAndSetChannelAnswerThePage) {
    const json stable = {{"version", "0.2.3"},
                         {"channel", "stable"},
                         {"channels", {"stable", "beta"}},
                         {"install", "deb"}};
    EXPECT_EQ(invoke("plugin:zav|status"), json({{"ok", true}, {"value", stable}}));
    EXPECT_FALSE(dpkg->calls().empty());

    json beta = stable;
    beta["channel"] = "beta";
    EXPECT_EQ(invoke("plugin:zav|set_channel", {{"channel", "beta"}}), json({{"ok", true}, {"value", beta}}));
    EXPECT_EQ(invoke("plugin:zav|status"), json({{"ok", true}, {"value", beta}}));
    EXPECT_EQ(invoke("plugin:zav|set_channel", {{"channel", " beta"}}),
              json({{"ok", false}, {"error", "canal  beta non proposé par cette application"}}));
    std::ifstream canal(window->run_dir() / "data" / "app.velta.mails" / "zav" / "canal");
    std::string text((std::istreambuf_iterator<char>(canal)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "beta");
}

TEST_F(UpdatePluginE2e, LockIsKeptFromThePageAndStoreCommandsAreUnknown) {
    EXPECT_EQ(invoke("plugin:zav|lock"), json({{"ok", false}, {"error", "Command plugin:zav|lock not allowed by ACL"}}));
    for (const char* name : {"play_check", "play_start", "play_complete"})
        EXPECT_EQ(invoke(std::string("plugin:zav|") + name),
                  json({{"ok", false}, {"error", std::string("Command ") + name + " not found"}}))
            << name;
}

}  // namespace
}  // namespace update_plugin_e2e
