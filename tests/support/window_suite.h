#pragma once
// A test suite sharing one real window: started once before the suite's first
// case, kept (profile and log) when a case failed. `Tag` gives each suite its
// own window; a suite with seeding or extra variables calls `start_window`
// from its own SetUpTestSuite.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/corvane_window.h"
#include "support/patience.h"

namespace corvane_test {

template <class Tag>
class WindowSuite : public ::testing::Test {
protected:
    static inline std::unique_ptr<CorvaneWindow> window;
    static inline std::string skip_reason;
    static inline std::string failure;

    static void start_window(const std::string& name, const std::map<std::string, std::string>& env = {},
                             const std::function<void(const CorvaneWindow&)>& prepare = {}) {
        auto started = CorvaneWindow::start(name, env, prepare);
        skip_reason = started.skip;
        failure = started.failure;
        window = std::move(started.window);
    }
    // After a start whose profile was seeded: a seeding that failed (its text)
    // drops the window, else the page is switched to English.
    static void settle_seeded(const std::string& seeded) {
        if (!window) return;
        if (!seeded.empty()) {
            failure = "seeding: " + seeded;
            window.reset();
            return;
        }
        window->invoke("set_ui_language", {{"code", "en"}});
    }
    // After accounts were added through the window's commands: the page asked
    // for the accounts when it started, so it starts again and shows the mailbox.
    static void restart_page() {
        window->load();
        (void)wait_until(
            [] {
                try {
                    return run("return document.querySelector('nav') !== null;") == true;
                } catch (const std::exception&) {
                    return false;  // the page is being replaced
                }
            },
            velta::test::kPatience);
    }
    static void TearDownTestSuite() {
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        if (window) window->finish(!suite || suite->Failed());
        window.reset();
    }
    void SetUp() override {
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
        ASSERT_TRUE(window) << "the window could not be driven: " << failure;
    }
    static WebDriverSession& session() { return window->session(); }
    static nlohmann::json run(const std::string& script, const nlohmann::json& args = nlohmann::json::array()) {
        return window->session().execute(script, args);
    }
};

}  // namespace corvane_test
