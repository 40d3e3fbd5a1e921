// The front end's frame in the real window: the start-up poll against the real
// gate, the language the page tells the back end, the start-up screen (held open
// by a test that keeps the store locked), and the root layout of a profile with an
// account in each language and theme, wide and narrow, with a screenshot per case;
// and the old local-storage preferences saved once behind the gate and read back
// after a restart.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/credential_store.h"
#include "platform/secret_service_store.h"
#include "storage/db.h"
#include "storage/db/accounts.h"
#include "storage/db/settings.h"
#include "storage/open.h"
#include "storage/sqlite.h"
#include "support/corvane_window.h"

using corvane_test::CorvaneWindow;
using nlohmann::json;

namespace frame_e2e {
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

struct Texts {
    std::string preparing, busy;  // the start-up screen's two labels while the store is held
    std::string compose, menu, accounts_failed;
    std::string refusal;  // a back-end answer in the language the page told it
};

const std::map<std::string, Texts>& texts() {
    static const std::map<std::string, Texts> t = {
        {"fr",
         {"Préparation de votre boîte aux lettres…", "Base utilisée par un autre processus Corvane, nouvel essai…",
          "Écrire", "Dossiers et comptes", "Vos comptes n'ont pas pu être lus : ",
          "ouverture de l'adresse non autorisée : file:///etc/passwd"}},
        {"en",
         {"Preparing your mailbox…", "Database in use by another Corvane process, retrying…", "Compose",
          "Folders and accounts", "Your accounts couldn't be read: ",
          "not allowed to open the URL: file:///etc/passwd"}},
        {"de",
         {"Ihr Postfach wird vorbereitet…", "Datenbank wird von einem anderen Corvane-Prozess verwendet, neuer Versuch…",
          "Verfassen", "Ordner und Konten", "Ihre Konten konnten nicht gelesen werden: ",
          "Öffnen der Adresse nicht erlaubt: file:///etc/passwd"}},
    };
    return t;
}

struct Case {
    std::string language;
    std::string theme;
};
const Case kCases[] = {{"fr", "light"}, {"en", "light"}, {"de", "light"},
                       {"fr", "dark"},  {"en", "dark"},  {"de", "dark"}};

velta::Account seeded_account() {
    velta::Account a;
    a.id = "e2e-account";
    a.email = "camille@example.org";
    a.display_name = "Camille Roux";
    // Its watcher only ever knocks on a closed loopback port.
    a.imap_host = "127.0.0.1";
    a.imap_port = 9;
    a.smtp_host = "127.0.0.1";
    a.smtp_port = 9;
    a.created_at = 1765000000;
    return a;
}

// Seeds the profile as the program reads it: the database key from the Secret
// Service (created there as on a first start), the store opened and migrated, one
// account. Then holds the store with an exclusive lock, so that the program's
// start-up gate stays closed until the test lets go.
void seed_and_hold(const std::filesystem::path& db_path, std::optional<velta::storage::Connection>& hold) {
    velta::platform::SecretServiceStore keyring;
    auto key = velta::get_or_create_database_key(keyring);
    ASSERT_TRUE(key.ok()) << key.error().text();
    std::filesystem::create_directories(db_path.parent_path());
    velta::storage::DbOpenOptions options;
    options.key = *key;
    options.vec_extension = CORVANE_VEC0_SO;
    {
        auto db = velta::storage::db_open(db_path, options);
        ASSERT_TRUE(db.ok()) << db.error().text();
        auto saved = velta::storage::db_upsert_account(**db, seeded_account());
        ASSERT_TRUE(saved.ok()) << saved.error().text();
    }
    auto c = velta::storage::Connection::open(db_path, 0);
    ASSERT_TRUE(c.ok()) << c.error().text();
    ASSERT_TRUE(velta::storage::db_apply_key(*c, *key).ok());
    ASSERT_TRUE(c->execute_batch("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE").ok());
    auto read = c->exists("SELECT 1 FROM accounts");
    ASSERT_TRUE(read.ok() && *read) << (read.ok() ? "no account row" : read.error().text());
    hold.emplace(std::move(c).value());
    // Another connection is refused while the lock is held.
    auto other = velta::storage::Connection::open(db_path, 0, true);
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(velta::storage::db_apply_key(*other, *key).ok());
    EXPECT_FALSE(other->exists("SELECT 1 FROM accounts").ok()) << "the store is not held";
}

class FrameE2e : public ::testing::Test {
protected:
    std::unique_ptr<CorvaneWindow> window;

    void start(const std::map<std::string, std::string>& env = {},
               const std::function<void(const CorvaneWindow&)>& prepare = {}) {
        auto started = CorvaneWindow::start("frame_e2e", env, prepare);
        if (HasFatalFailure()) return;
        if (!started.skip.empty()) GTEST_SKIP() << started.skip;
        ASSERT_TRUE(started.window) << "the window could not be driven: " << started.failure;
        window = std::move(started.window);
    }

    void TearDown() override {
        if (window) window->finish(HasFailure());
    }

    json run(const std::string& script, const json& args = json::array()) {
        return window->session().execute(script, args);
    }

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
    text_when_shown("main[data-view]");

    // Every load of the page boots again: in each boot, polls the gate, then
    // tells the language once the gate is open and asks for the accounts.
    std::string log = window->log();
    std::vector<double> polls = call_times(log, "startup_status");
    std::vector<double> language = call_times(log, "set_ui_language");
    std::vector<double> accounts = call_times(log, "get_accounts");
    ASSERT_FALSE(polls.empty()) << log;
    ASSERT_FALSE(accounts.empty()) << log;
    // The 150 ms between polls is the page's own timer, checked with fake timers
    // in the front end's tests: the times here are arrivals at the back end,
    // which a loaded machine bunches up, and the two loads of the window's
    // start may overlap. Here: each boot tells its language once, after the
    // first poll; the accounts (the first screen's reads, asked beside the
    // language step) only once the gate has answered.
    std::vector<double> diagnostics = call_times(log, "get_diagnostics");
    EXPECT_EQ(language.size(), diagnostics.size()) << log;
    for (std::size_t i = 0; i < language.size(); ++i) EXPECT_LT(polls.front(), language[i]);
    EXPECT_GT(accounts.front(), polls.front());

    // Ready: the page stops asking.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(call_times(window->log(), "startup_status").size(), polls.size());
    EXPECT_TRUE(window->screenshot("first-start.png"));
}

TEST_F(FrameE2e, AFreshProfileShowsItsFirstViewInTheChosenLanguageAndTheme) {
    start();
    if (!window) return;
    const std::map<std::string, std::string> welcome = {
        {"fr", "Connectez votre adresse"}, {"en", "Connect your address"}, {"de", "Verbinden Sie Ihre Adresse"}};
    // Without an account the set-up view asks for an address; a back end that cannot list
    // the accounts yet leaves the mailbox frame with its text instead.
    json listed = window->invoke("get_accounts");
    std::map<std::string, std::string> background;  // per theme
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.language + "/" + c.theme);
        run("localStorage.setItem('corvane.language', '" + c.language + "');" +
            "localStorage.setItem('velta-mails:theme', '" + c.theme + "'); return null;");
        window->load();
        std::string shown = listed["ok"] == true ? "main[data-view=setup]" : "main[data-view=mail]";
        text_when_shown(shown);
        if (listed["ok"] == true) {
            EXPECT_EQ(text_when_shown("main[data-view=setup] h1"), welcome.at(c.language));
        } else {
            EXPECT_EQ(text_when_shown(".app-banners [role=alert] p"),
                      texts().at(c.language).accounts_failed + listed["error"].get<std::string>());
        }
        json page = run(R"JS(
          const main = document.querySelector(arguments[0]);
          return { lang: document.documentElement.lang, dark: document.documentElement.classList.contains("dark"),
                   background: getComputedStyle(document.body).backgroundColor,
                   icon: [...document.querySelectorAll("img")].some(i => i.naturalWidth > 0) };
        )JS", json::array({shown}));
        EXPECT_EQ(page["lang"], c.language);
        EXPECT_EQ(page["dark"], c.theme == "dark");
        EXPECT_EQ(page["icon"], true) << "the application icon did not load";
        std::string bg = page["background"].get<std::string>();
        if (background.count(c.theme)) {
            EXPECT_EQ(background[c.theme], bg);
        }
        background[c.theme] = bg;
        json answer = window->invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
        EXPECT_EQ(answer, json({{"ok", false}, {"error", texts().at(c.language).refusal}}));
        EXPECT_TRUE(window->screenshot("first-view-" + c.language + "-" + c.theme + ".png"));
    }
    EXPECT_NE(background["light"], background["dark"]);
}

TEST_F(FrameE2e, AProfileWithAnAccountShowsTheStartUpScreenThenTheRootLayout) {
    std::optional<velta::storage::Connection> hold;
    start({}, [&](const CorvaneWindow& w) { seed_and_hold(w.database_path(), hold); });
    if (!window) return;

    // While the store is held the gate stays closed: every boot shows the
    // start-up screen, in the language and theme chosen.
    for (const auto& c : kCases) {
        SCOPED_TRACE("start-up " + c.language + "/" + c.theme);
        run("localStorage.setItem('corvane.language', '" + c.language + "');" +
            "localStorage.setItem('velta-mails:theme', '" + c.theme + "'); return null;");
        window->load();
        const Texts& t = texts().at(c.language);
        std::string label;
        bool shown = corvane_test::wait_until(
            [&] {
                json l = run(R"JS(
                  const p = document.querySelector("[role=status] p");
                  return p && document.documentElement.lang === arguments[0] ? p.textContent : null;
                )JS", json::array({c.language}));
                if (l.is_string()) label = l.get<std::string>();
                return l.is_string();
            },
            kLongWait);
        ASSERT_TRUE(shown) << "no start-up screen\n" << window->log();
        EXPECT_TRUE(label == t.preparing || label == t.busy) << label;
        EXPECT_EQ(run("return document.documentElement.classList.contains('dark');"), c.theme == "dark");
        EXPECT_EQ(run("return document.querySelector('main[data-view]') === null;"), true);
        EXPECT_TRUE(window->screenshot("start-up-" + c.language + "-" + c.theme + ".png"));
    }
    EXPECT_TRUE(call_times(window->log(), "set_ui_language").empty()) << "the language was sent before the gate opened";
    hold.reset();
    // The page waiting on the start-up screen goes on to the root layout by itself.
    text_when_shown("main[data-view=mail]");

    // Once open, each boot polls the gate, tells the language, lays out the root.
    json listed = window->invoke("get_accounts");
    for (const auto& c : kCases) {
        SCOPED_TRACE("root " + c.language + "/" + c.theme);
        run("localStorage.setItem('corvane.language', '" + c.language + "');" +
            "localStorage.setItem('velta-mails:theme', '" + c.theme + "'); return null;");
        std::size_t told = call_times(window->log(), "set_ui_language").size();
        std::size_t asked = call_times(window->log(), "startup_status").size();
        window->load();
        const Texts& t = texts().at(c.language);
        text_when_shown("main[data-view=mail]");
        json layout = run(R"JS(
          const nav = document.querySelector("aside nav");
          const header = document.querySelector(".app-header");
          const main = document.querySelector("main[data-view=mail]");
          const box = e => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
          const alert = document.querySelector(".app-banners [role=alert] p");
          return {
            lang: document.documentElement.lang, dark: document.documentElement.classList.contains("dark"),
            nav: nav && nav.getAttribute("aria-label"), navBox: nav && box(nav),
            compose: nav && nav.querySelector("button.btn-primary").textContent.trim(),
            accounts: nav && [...nav.querySelectorAll("[role=group] button[aria-pressed]")].map(b => b.getAttribute("aria-label")),
            header: header && header.tagName, headerBox: header && box(header),
            mainBox: main && box(main), banners: document.querySelector(".app-banners") !== null,
            alert: alert && alert.textContent, setup: document.querySelector("main[data-view=setup]") !== null,
            viewport: [innerWidth, innerHeight] };
        )JS");
        EXPECT_EQ(layout["lang"], c.language);
        EXPECT_EQ(layout["dark"], c.theme == "dark");
        EXPECT_EQ(layout["nav"], t.menu) << layout.dump();
        EXPECT_EQ(layout["compose"], t.compose);
        EXPECT_EQ(layout["header"], "HEADER");
        EXPECT_EQ(layout["banners"], true);
        EXPECT_EQ(layout["setup"], false);
        // Side navigation on the left over the full height, the main area beside it.
        ASSERT_TRUE(layout["navBox"].is_array() && layout["headerBox"].is_array() && layout["mainBox"].is_array())
            << layout.dump();
        EXPECT_EQ(layout["navBox"][0], 0);
        EXPECT_EQ(layout["navBox"][3], layout["viewport"][1]);
        // At this width the list header stands in for the narrow one, which is not drawn.
        EXPECT_EQ(layout["headerBox"][2], 0) << layout.dump();
        EXPECT_GE(layout["mainBox"][0].get<double>(), layout["navBox"][2].get<double>());
        EXPECT_GE(layout["mainBox"][1].get<double>(),
                  layout["headerBox"][1].get<double>() + layout["headerBox"][3].get<double>());
        if (listed["ok"] == true) {
            EXPECT_EQ(layout["accounts"], json::array({"Camille Roux, camille@example.org"})) << layout.dump();
            // The profile's account has no stored password: once its watcher has
            // tried, the only banner is the request to sign in to it again.
            EXPECT_TRUE(layout["alert"].is_null() ||
                        layout["alert"].get<std::string>().find("camille@example.org") != std::string::npos)
                << layout.dump();
        } else {
            // The back end cannot list the accounts yet: the frame says so.
            EXPECT_EQ(layout["alert"], t.accounts_failed + listed["error"].get<std::string>());
        }
        bool sent = corvane_test::wait_until(
            [&] { return call_times(window->log(), "set_ui_language").size() > told; }, kLongWait);
        EXPECT_TRUE(sent) << "the boot did not tell its language";
        // This boot asked the gate first, then told its language.
        std::string log = window->log();
        std::vector<double> polls = call_times(log, "startup_status");
        std::vector<double> language = call_times(log, "set_ui_language");
        ASSERT_GT(polls.size(), asked) << log;
        if (sent) {
            EXPECT_LT(polls[asked], language[told]);
        }
        json answer = window->invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
        EXPECT_EQ(answer, json({{"ok", false}, {"error", t.refusal}}));
        EXPECT_TRUE(window->screenshot("root-" + c.language + "-" + c.theme + ".png"));
    }

    // Narrower than 1024 px the side navigation becomes a drawer: out of view and
    // inert until the header's menu button opens it as a dialog; Escape closes it
    // and gives the focus back to the button.
    window->session().post("/window/rect", {{"width", 800}, {"height", 760}});
    const json menu = json::array({texts().at(std::end(kCases)[-1].language).menu});
    const std::string drawer = R"JS(
      const d = [...document.querySelectorAll("[aria-label]")].find(
        e => e.tagName !== "BUTTON" && e.getAttribute("aria-label") === arguments[0]);
      const b = document.querySelector("[data-menu-button]");
      return d && { aside: document.querySelector("aside") !== null, inert: d.inert, role: d.getAttribute("role"),
                    right: d.getBoundingClientRect().right, width: innerWidth,
                    button: b.getBoundingClientRect().width > 0, focused: document.activeElement === b };
    )JS";
    json closed;
    ASSERT_TRUE(corvane_test::wait_until(
        [&] {
            closed = run(drawer, menu);
            return closed.is_object() && closed["aside"] == false && closed["right"].get<double>() <= 0;
        },
        kLongWait))
        << closed.dump();
    EXPECT_EQ(closed["inert"], true);
    EXPECT_TRUE(closed["role"].is_null());
    EXPECT_EQ(closed["button"], true);
    run("document.querySelector('[data-menu-button]').click(); return null;");
    json open;
    ASSERT_TRUE(corvane_test::wait_until(
        [&] {
            open = run(drawer, menu);
            return open["role"] == "dialog" && open["right"].get<double>() > 0;
        },
        kLongWait))
        << open.dump();
    EXPECT_EQ(open["inert"], false);
    EXPECT_LE(open["right"].get<double>(), std::min(0.86 * open["width"].get<double>(), 340.0) + 1);
    EXPECT_TRUE(window->screenshot("root-narrow-menu.png"));
    run("document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));"
        "return null;");
    json again;
    EXPECT_TRUE(corvane_test::wait_until(
        [&] {
            again = run(drawer, menu);
            return again["inert"] == true && again["focused"] == true;
        },
        kLongWait))
        << again.dump();
}

// The saved `prefs` setting, read beside the running program.
std::optional<json> saved_prefs(const std::filesystem::path& db_path) {
    velta::platform::SecretServiceStore keyring;
    auto key = velta::get_or_create_database_key(keyring);
    EXPECT_TRUE(key.ok()) << key.error().text();
    if (!key.ok()) return std::nullopt;
    auto c = velta::storage::Connection::open(db_path, 5000, true);
    EXPECT_TRUE(c.ok()) << c.error().text();
    if (!c.ok() || !velta::storage::db_apply_key(*c, *key).ok()) return std::nullopt;
    velta::storage::Db db(db_path, std::move(c).value());
    auto value = velta::storage::db_get_setting(db, "prefs");
    EXPECT_TRUE(value.ok()) << value.error().text();
    if (!value.ok() || !*value) return std::nullopt;
    return json::parse(**value);
}

TEST_F(FrameE2e, TheOldLocalValuesAreSavedOnceWithTheDefaultsAndReadBackAfterARestart) {
    std::optional<velta::storage::Connection> hold;
    start({}, [&](const CorvaneWindow& w) { seed_and_hold(w.database_path(), hold); });
    if (!window) return;
    const std::string legacy = R"JS(
      const keys = ["velta-mails:always-show-remote-images", "velta-mails:trusted-image-domains",
                    "velta-mails:quick-replies"];
      return keys.filter(k => localStorage.getItem(k) !== null);
    )JS";
    // The old values are in place before the page boots: it reads them at load.
    run(R"JS(
      localStorage.setItem("velta-mails:always-show-remote-images", "1");
      localStorage.setItem("velta-mails:trusted-image-domains", JSON.stringify(["example.com", "news.example.org"]));
      localStorage.setItem("velta-mails:quick-replies", JSON.stringify(["Thanks, noted.", "I'll call you back."]));
      return null;
    )JS");
    window->load();
    ASSERT_TRUE(corvane_test::wait_until(
        [&] { return run("return document.querySelector('[role=status] p') !== null;") == true; }, kLongWait))
        << "no start-up screen\n" << run("return document.documentElement.outerHTML;").dump() << window->log();
    EXPECT_TRUE(call_times(window->log(), "get_prefs").empty()) << "the preferences were asked before the gate opened";
    EXPECT_EQ(run(legacy).size(), 3u) << "the old values went before they were kept";
    hold.reset();
    text_when_shown("main[data-view=mail]");
    EXPECT_TRUE(corvane_test::wait_until([&] { return run(legacy).empty(); }, kLongWait)) << run(legacy).dump();

    // Every key: the old values, the defaults for the rest.
    const json expected = {
        {"alwaysShowRemoteImages", true},
        {"trustedDomains", {"example.com", "news.example.org"}},
        {"blockedSenders", json::array()},
        {"remoteImagesMode", "proxy"},
        {"linkCleaning", true},
        {"linkResolve", "ask"},
        {"linkConfirm", true},
        {"quickReplies", {"Thanks, noted.", "I'll call you back."}},
        {"readReceiptPrompt", true},
        {"inboxCategories", true},
        {"inboxCategoriesChosen", false},
        {"conversations", true},
        {"conversationsChosen", false},
        {"conversationBubbles", true},
        {"showReceipts", false},
        {"mutedThreads", json::array()},
        {"mutedSince", json::object()},
        {"mutedArchive", false},
        {"unreadCount", "conversations"},
        {"replyPosition", "top"},
        {"forwardAsAttachment", false},
        {"categoryRules", json::array()},
        {"labels", json::array()},
    };
    ASSERT_EQ(expected.size(), 23u);
    auto saved = saved_prefs(window->database_path());
    ASSERT_TRUE(saved.has_value()) << window->log();
    EXPECT_EQ(*saved, expected);
    std::size_t saves = call_times(window->log(), "set_prefs").size();
    EXPECT_EQ(saves, 1u) << window->log();

    // A stale old value left behind must not be taken again: the saved ones win.
    run("localStorage.setItem('velta-mails:always-show-remote-images', '0'); return null;");
    std::size_t asked = call_times(window->log(), "get_prefs").size();
    std::string why;
    ASSERT_TRUE(window->restart(why)) << why;
    text_when_shown("main[data-view=mail]");
    ASSERT_TRUE(corvane_test::wait_until([&] { return call_times(window->log(), "get_prefs").size() > asked; },
                                         kLongWait))
        << window->log();
    json read = window->invoke("get_prefs");
    ASSERT_EQ(read["ok"], true) << read.dump();
    EXPECT_EQ(read["value"], expected);
    EXPECT_TRUE(corvane_test::wait_until([&] { return run(legacy).empty(); }, kLongWait)) << run(legacy).dump();
    // Past the save delay nothing was saved again.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(call_times(window->log(), "set_prefs").size(), saves) << window->log();
    saved = saved_prefs(window->database_path());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, expected);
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
}  // namespace frame_e2e
