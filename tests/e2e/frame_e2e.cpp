// The front end's frame in the real window: the start-up poll against the real
// gate, the language the page tells the back end, the start-up screen, and the
// root layout in each language and theme, with a screenshot per case.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/corvane_window.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace {

auto* const kBus = corvane_test::window_bus();

constexpr auto kLongWait = std::chrono::milliseconds(60000);

// The times (in ms since the epoch) of the page's calls of `command`, from the
// back end's debug lines.
std::vector<double> call_times(const std::string& log, const std::string& command) {
    std::vector<double> times;
    const std::regex line(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{6})Z[^\n]*appel : )" + command + "\n");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        std::tm tm{};
        tm.tm_year = std::stoi(m[1]) - 1900;
        tm.tm_mon = std::stoi(m[2]) - 1;
        tm.tm_mday = std::stoi(m[3]);
        tm.tm_hour = std::stoi(m[4]);
        tm.tm_min = std::stoi(m[5]);
        tm.tm_sec = std::stoi(m[6]);
        times.push_back(static_cast<double>(timegm(&tm)) * 1000.0 + std::stoi(m[7]) / 1000.0);
    }
    return times;
}

class FrameE2e : public ::testing::Test {
protected:
    std::unique_ptr<CorvaneWindow> window;

    void start(const std::map<std::string, std::string>& env = {}) {
        auto started = CorvaneWindow::start("frame_e2e", env);
        if (!started.skip.empty()) GTEST_SKIP() << started.skip;
        ASSERT_TRUE(started.window) << "the window could not be driven: " << started.failure;
        window = std::move(started.window);
    }

    void TearDown() override {
        if (window) window->finish(HasFailure());
    }

    json run(const std::string& script) { return window->session().execute(script); }

    // The text of the first element matching `selector`, once there is one.
    std::string text_when_shown(const std::string& selector) {
        std::string text;
        bool shown = corvane_test::wait_until(
            [&] {
                json t = window->session().execute(
                    "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
                    json::array({selector}));
                if (t.is_string()) text = t.get<std::string>();
                return t.is_string();
            },
            kLongWait);
        EXPECT_TRUE(shown) << selector << " never shown\n" << window->log();
        return text;
    }
};

TEST_F(FrameE2e, PollsTheGateUntilReadyThenTellsItsLanguageAndShowsTheRootLayout) {
    start();
    if (!window) return;
    EXPECT_FALSE(text_when_shown("main[data-view=setup] h1").empty());

    // Every load of the page boots again: in each boot, asks 150 ms apart (never
    // closer), then the language once the gate is open, then the accounts.
    std::string log = window->log();
    std::vector<double> polls = call_times(log, "startup_status");
    std::vector<double> language = call_times(log, "set_ui_language");
    std::vector<double> accounts = call_times(log, "get_accounts");
    ASSERT_FALSE(polls.empty()) << log;
    ASSERT_FALSE(accounts.empty()) << log;
    std::size_t boots = 0;
    for (std::size_t i = 0; i < polls.size(); ++i) {
        bool new_boot = i == 0 || std::any_of(language.begin(), language.end(),
                                              [&](double t) { return t > polls[i - 1] && t < polls[i]; });
        if (new_boot) {
            ++boots;
        } else {
            EXPECT_GE(polls[i] - polls[i - 1], 145.0) << i;
        }
    }
    EXPECT_EQ(language.size(), boots) << log;
    for (std::size_t i = 0; i < language.size(); ++i) EXPECT_LT(polls.front(), language[i]);
    EXPECT_GT(accounts.back(), language.back());

    // Ready: the page stops asking.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(call_times(window->log(), "startup_status").size(), polls.size());
    EXPECT_TRUE(window->screenshot("first-start.png"));
}

TEST_F(FrameE2e, RootLayoutIsShownInTheChosenLanguageAndTheme) {
    start();
    if (!window) return;
    struct Case {
        std::string language;
        std::string theme;
        std::string title;    // the root layout's own text
        std::string refusal;  // a back-end answer in the language the page told it
    };
    const std::string fr = "ouverture de l'adresse non autorisée : file:///etc/passwd";
    const std::string en = "not allowed to open the URL: file:///etc/passwd";
    const std::string de = "Öffnen der Adresse nicht erlaubt: file:///etc/passwd";
    const Case cases[] = {
        {"fr", "light", "Bienvenue dans Corvane", fr}, {"en", "light", "Welcome to Corvane", en},
        {"de", "light", "Willkommen bei Corvane", de}, {"fr", "dark", "Bienvenue dans Corvane", fr},
        {"en", "dark", "Welcome to Corvane", en},      {"de", "dark", "Willkommen bei Corvane", de},
    };
    std::map<std::string, std::string> background;  // per theme
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language + "/" + c.theme);
        run("localStorage.setItem('corvane.language', '" + c.language + "');" +
            "localStorage.setItem('velta-mails:theme', '" + c.theme + "'); return null;");
        window->load();
        EXPECT_EQ(text_when_shown("main[data-view=setup] h1"), c.title);
        json page = run(R"JS(
          const main = document.querySelector("main[data-view=setup]");
          return { lang: document.documentElement.lang, dark: document.documentElement.classList.contains("dark"),
                   background: getComputedStyle(main).backgroundColor,
                   icon: main.querySelector("img").naturalWidth > 0 };
        )JS");
        EXPECT_EQ(page["lang"], c.language);
        EXPECT_EQ(page["dark"], c.theme == "dark");
        EXPECT_EQ(page["icon"], true) << "the application icon did not load";
        std::string bg = page["background"].get<std::string>();
        if (background.count(c.theme)) {
            EXPECT_EQ(background[c.theme], bg);
        }
        background[c.theme] = bg;
        json answer = window->invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
        EXPECT_EQ(answer, json({{"ok", false}, {"error", c.refusal}}));
        EXPECT_TRUE(window->screenshot("root-" + c.language + "-" + c.theme + ".png"));
    }
    EXPECT_NE(background["light"], background["dark"]);
}

TEST_F(FrameE2e, AStartUpFailureStaysOnTheStartUpScreenInTheChosenLanguage) {
    // No Secret Service: the database key cannot be read.
    start({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvane-no-bus"}});
    if (!window) return;
    run("localStorage.setItem('corvane.language', 'de'); return null;");
    window->load();
    EXPECT_EQ(text_when_shown("[role=alert] p"), "Postfach kann nicht geöffnet werden");
    json screen = run(R"JS(
      const alert = document.querySelector("[role=alert]");
      return { texts: [...alert.querySelectorAll("p")].map(p => p.textContent),
               setup: document.querySelector("main[data-view=setup]") !== null };
    )JS");
    ASSERT_GE(screen["texts"].size(), 2u) << screen.dump();
    EXPECT_NE(screen["texts"][1].get<std::string>().find("Schlüsselbund"), std::string::npos) << screen.dump();
    EXPECT_EQ(screen["setup"], false);
    // A failure stays: the page asks no more.
    std::size_t asked = call_times(window->log(), "startup_status").size();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(call_times(window->log(), "startup_status").size(), asked);
    EXPECT_TRUE(window->screenshot("start-up-failure-de.png"));
}

}  // namespace
