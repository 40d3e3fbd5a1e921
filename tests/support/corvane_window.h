#pragma once
// The application's own window driven through WebKitWebDriver under Xvfb, with a
// fresh profile (data, cache, config and runtime directories) per run. The database
// key lives in the Secret Service: every e2e file registers `window_bus()` at start.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/session_bus_environment.h"
#include "support/webdriver.h"

namespace corvane_test {

// The private bus with a keyring, once per test binary; call it at namespace scope.
velta::test::SessionBusEnvironment* window_bus();

class CorvaneWindow {
public:
    struct Started {
        std::unique_ptr<CorvaneWindow> window;  // null: see skip or failure
        std::string skip;                       // the tools are missing
        std::string failure;                    // the tools are there but the window did not come up
    };

    // Output under test-output/<name>/ (screenshots), the profile and log in run-<pid>/.
    // `prepare` runs once the profile's directories exist and before the program
    // starts (to seed its data). The page is loaded once. The program is the test
    // build's corvane-test, or the one CORVANE_TEST_PROGRAM names.
    static Started start(const std::string& name, const std::map<std::string, std::string>& extra_env = {},
                         const std::function<void(const CorvaneWindow&)>& prepare = {});
    ~CorvaneWindow();

    WebDriverSession& session() { return *session_; }
    const std::filesystem::path& out_dir() const { return out_dir_; }
    const std::filesystem::path& run_dir() const { return run_dir_; }
    const std::string& log_path() const { return log_path_; }
    // The X display the window is on (":N"), for input sent as a person's is.
    const std::string& display_name() const { return display_->name(); }
    std::string log() const;
    bool log_contains(const std::string& text) const { return log().find(text) != std::string::npos; }
    std::filesystem::path database_path() const;

    // Loads the page again (a fresh boot of the front end).
    void load();
    // Ends the program and starts it again on the same profile, then loads the page;
    // false (with `why`) when the new window cannot be driven.
    bool restart(std::string& why);
    // Runs the shell's `invoke` in the page: {ok: true, value} or {ok: false, error}.
    nlohmann::json invoke(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                          const nlohmann::json& options = nullptr);
    // Writes the window's screenshot to out_dir()/<file>; false when it is no PNG.
    bool screenshot(const std::string& file);
    // Ends the program (its window closed), then keeps the profile and log of
    // a failing run; a passing one leaves only its output. Any end but a
    // clean one (exit status 0) fails the test, a signal's included, and so
    // does no end within its bound.
    void finish(bool failed);
    // For a test that ends the program itself (a signal, say): waits for its
    // end and answers its exit status (a signal's as 128 + its number), or
    // nullopt when it wrote none within its bound. The window's end then
    // checks it no more.
    std::optional<int> wait_for_program_end();

private:
    CorvaneWindow() = default;
    // Closes the window, waits for the program's end and ends the session;
    // false, with the test failed, on any end but a clean one.
    bool end_program();
    std::filesystem::path status_file() const;
    std::optional<VirtualDisplay> display_;
    std::optional<WebDriverSession> session_;
    WebDriverSession::Options options_;
    std::filesystem::path out_dir_;
    std::filesystem::path run_dir_;
    std::string log_path_;
    bool end_awaited_ = false;
    std::optional<int> ended_status_;
};

}  // namespace corvane_test
