// Drives the real window through WebKitWebDriver under Xvfb: start-up with a
// fresh data directory and a Secret Service on a private bus, commands over
// the page IPC, refusals, events, the served policy, navigation and the exit
// event that folds the database journal.

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/assets/asset_bundle.h"
#include "platform/context/csp.h"
#include "support/session_bus_environment.h"
#include "support/webdriver.h"

using corvane_test::VirtualDisplay;
using corvane_test::WebDriverSession;
using nlohmann::json;

namespace {

namespace fs = std::filesystem;

// The database key lives in the Secret Service: a private bus with a keyring.
auto* const kBus = velta::test::SessionBusEnvironment::add({.secret_service = true});

// Runs `invoke` in the page and reports {ok, value} or {ok: false, error}.
constexpr const char* kInvoke = R"JS(
  const done = arguments[arguments.length - 1];
  window.__CORVANE_SHELL__.invoke(arguments[0], arguments[1], arguments[2]).then(
    v => done({ ok: true, value: v === undefined ? null : v }),
    e => done({ ok: false, error: e }));
)JS";

class ShellE2e : public ::testing::Test {
protected:
    static inline std::optional<VirtualDisplay> display;
    static inline std::optional<WebDriverSession> session;
    static inline std::string skip_reason;
    static inline std::string failure;
    static inline fs::path out_dir;
    static inline fs::path run_dir;
    static inline std::string log_path;

    static void SetUpTestSuite() {
        if (!kBus->ready()) {
            failure = "no private session bus with a Secret Service";
            return;
        }
        auto driver = corvane_test::find_program("WebKitWebDriver");
        if (!driver || !corvane_test::find_program("Xvfb")) {
            skip_reason = "Xvfb or WebKitWebDriver is not installed";
            return;
        }
        out_dir = fs::path(CORVANE_BINARY_DIR) / "test-output" / "shell_e2e";
        run_dir = out_dir / ("run-" + std::to_string(::getpid()));
        fs::remove_all(run_dir);
        fs::create_directories(run_dir / "runtime");
        ::chmod((run_dir / "runtime").c_str(), 0700);
        log_path = (run_dir / "corvane.log").string();

        display = VirtualDisplay::start(failure);
        if (!display) return;
        WebDriverSession::Options o;
        o.driver = *driver;
        o.browser = (fs::path(CORVANE_BINARY_DIR) / "corvane").string();
        o.env = {{"DISPLAY", display->name()},
                 {"GDK_BACKEND", "x11"},
                 {"WAYLAND_DISPLAY", ""},
                 {"CORVANE_WEBDRIVER", "1"},
                 {"CORVANE_TEST_COMMANDS", "1"},
                 {"XDG_DATA_HOME", (run_dir / "data").string()},
                 {"XDG_CACHE_HOME", (run_dir / "cache").string()},
                 {"XDG_CONFIG_HOME", (run_dir / "config").string()},
                 {"XDG_RUNTIME_DIR", (run_dir / "runtime").string()},
                 {"NO_AT_BRIDGE", "1"},
                 {"ASAN_OPTIONS", "detect_leaks=0"}};
        o.log_path = log_path;
        session = WebDriverSession::start(o, failure);
        if (!session) return;
        try {
            session->post("/url", {{"url", "corvane://localhost/"}});
            // The page tells the back end its language at start-up: make it French,
            // the language of the localized refusals checked below, and load again.
            session->execute("localStorage.setItem('corvane.language', 'fr')");
            session->post("/url", {{"url", "corvane://localhost/"}});
        } catch (const std::exception& e) {
            failure = e.what();
            session.reset();
        }
    }

    static void TearDownTestSuite() {
        session.reset();
        display.reset();
        // A passing run leaves only the screenshot; a failing one keeps its profile and log.
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        if (!run_dir.empty() && suite && !suite->Failed()) fs::remove_all(run_dir);
    }

    void SetUp() override {
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
        ASSERT_TRUE(session) << "the window could not be driven: " << failure << "\nlog:\n"
                             << corvane_test::read_file(log_path);
    }

    static json invoke(const std::string& cmd, const json& args = json::object(), const json& options = nullptr) {
        return session->execute_async(kInvoke, json::array({cmd, args, options}));
    }

    static bool log_contains(const std::string& text) {
        return corvane_test::read_file(log_path).find(text) != std::string::npos;
    }

    static fs::path database_path() { return run_dir / "data" / "app.velta.mails" / "velta-mails.sqlite"; }
};

TEST_F(ShellE2e, StartsUpThroughTheGateAndCreatesTheEncryptedDatabase) {
    // The front end follows start-up through startup_status until it is ready.
    std::vector<std::string> phases;
    json status;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        json r = invoke("startup_status");
        ASSERT_EQ(r["ok"], true) << r.dump();
        status = r["value"];
        std::string phase = status["phase"].get<std::string>();
        if (phases.empty() || phases.back() != phase) phases.push_back(phase);
        if (status["ready"] == true || phase == "failed") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(status, json({{"ready", true}, {"phase", "ready"}, {"progress", nullptr}, {"error", nullptr},
                            {"keyError", false}, {"warning", nullptr}}))
        << corvane_test::read_file(log_path);
    const std::set<std::string> known = {"opening", "migrating", "finishing", "busy", "ready"};
    for (const auto& p : phases) EXPECT_TRUE(known.count(p)) << p;
    EXPECT_EQ(phases.back(), "ready");

    for (const char* line : {"état de l'app initialisé (process ", "), base à ouvrir",
                             "démarrage : clé du cache lue dans le trousseau en ", "démarrage : base prête en ",
                             "démarrage : ouverture de la base en "})
        EXPECT_TRUE(log_contains(line)) << line;

    // A fresh data directory got the database, encrypted: no plain SQLite header.
    ASSERT_TRUE(fs::exists(database_path()));
    std::string header(16, '\0');
    std::ifstream(database_path(), std::ios::binary).read(header.data(), 16);
    EXPECT_NE(header, std::string("SQLite format 3\0", 16));

    // A command that goes through the gate to the database and back.
    EXPECT_EQ(invoke("get_avatars_enabled"), json({{"ok", true}, {"value", true}}));
    EXPECT_EQ(invoke("set_avatars_enabled", {{"enabled", false}}), json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(invoke("get_avatars_enabled"), json({{"ok", true}, {"value", false}}));
    EXPECT_EQ(invoke("get_diagnostics"), json({{"ok", true}, {"value", nullptr}}));  // not chosen yet
    EXPECT_EQ(invoke("set_diagnostics", {{"enabled", true}}), json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(invoke("get_diagnostics"), json({{"ok", true}, {"value", true}}));
    EXPECT_EQ(invoke("oauth_providers_available", {{"x", 1}}),
              json({{"ok", true}, {"value", {{"google", true}, {"microsoft", true}}}}));
    EXPECT_EQ(invoke("mailbox_download_running"),
              json({{"ok", false},
                    {"error", "invalid args `accountId` for command `mailbox_download_running`: command "
                              "mailbox_download_running missing required key accountId"}}));
    EXPECT_EQ(invoke("set_ui_language", {{"code", "pt"}}),
              json({{"ok", false}, {"error", "invalid: langue inconnue : pt"}}));
}

TEST_F(ShellE2e, CommandsTravelThePageIpcAndRefusalsHaveTheirTexts) {
    EXPECT_EQ(invoke("test_ping"), json({{"ok", true}, {"value", "pong"}}));
    json args = {{"accountId", "a1"}, {"text", "é \"quoted\" \\ line\nbreak"}, {"n", 3}, {"list", {1, 2}}};
    EXPECT_EQ(invoke("test_echo", args)["value"], args);

    struct Refused {
        std::string name;
        std::string text;
    };
    const Refused refused[] = {
        {"no_such_command", "Command no_such_command not found"},
        {"Test_ping", "Command Test_ping not found"},
        {"get_accounts ", "Command get_accounts  not found"},
        {"plugin:updater|check", "Command plugin:updater|check not allowed by ACL"},
        {"plugin:fs|read", "Command plugin:fs|read not allowed by ACL"},
        {"plugin:barcode-scanner|scan", "Command plugin:barcode-scanner|scan not allowed by ACL"},
        {"plugin:opener|open_path", "Command plugin:opener|open_path not allowed by ACL"},
        {"plugin:fs|scope-app-index", "Command scope-app-index not found"},
    };
    for (const auto& r : refused)
        EXPECT_EQ(invoke(r.name), json({{"ok", false}, {"error", r.text}})) << r.name;

    // Granted plugin commands answer through the same path.
    EXPECT_EQ(invoke("plugin:path|join", {{"paths", {"/tmp", "corvane", "..", "x.txt"}}})["value"], "/tmp/x.txt");
    EXPECT_EQ(invoke("plugin:app|version")["value"], "0.2.3");
    EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
              json({{"ok", false}, {"error", "ouverture de l'adresse non autorisée : file:///etc/passwd"}}));

    // A raw byte body with its headers reaches the file-system plugin, whose
    // scope holds only paths picked in a dialog (texts in the default language, French).
    json raw = session->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      window.__CORVANE_SHELL__.invoke("plugin:fs|write_file", new Uint8Array([1, 2, 3]),
          { headers: { path: encodeURIComponent("/tmp/corvane e2e.bin"), options: "{}" } })
        .then(v => done({ ok: true, value: v }), e => done({ ok: false, error: e }));
    )JS");
    EXPECT_EQ(raw, json({{"ok", false}, {"error", "chemin non autorisé : /tmp/corvane e2e.bin"}}));

    // A post that does not come through the page's own script is refused.
    json forged = session->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.corvane.postMessage({ cmd: "test_ping", args: "{}", headers: [] })
        .then(v => done({ answered: v }), e => done({ refused: String(e) }));
    )JS");
    EXPECT_TRUE(forged.contains("refused")) << forged.dump();
}

TEST_F(ShellE2e, EventsReachListenersUntilUnlistened) {
    json r = session->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      const S = window.__CORVANE_SHELL__;
      const got = [];
      const handler = S.transformCallback(e => got.push(e));
      const settle = async (n) => {
        const t0 = Date.now();
        while (got.length < n && Date.now() - t0 < 5000) await new Promise(r => setTimeout(r, 10));
      };
      (async () => {
        const eventId = await S.invoke("plugin:event|listen", { event: "test:ping", target: { kind: "Any" }, handler });
        await S.invoke("test_emit", { event: "test:ping", payload: { n: 1, text: "é\"</script>" } });
        await settle(1);
        await S.invoke("plugin:event|emit", { event: "test:ping", payload: { n: 2 } });
        await settle(2);
        window.__CORVANE_SHELL_EVENTS__.unregisterListener("test:ping", eventId);
        await S.invoke("plugin:event|unlisten", { event: "test:ping", eventId });
        await S.invoke("test_emit", { event: "test:ping", payload: { n: 3 } });
        await S.invoke("test_ping");
        await new Promise(r => setTimeout(r, 100));
        let bad = null;
        try { await S.invoke("test_emit", { event: "bad name!", payload: null }); } catch (e) { bad = e; }
        done({ eventId, got, bad });
      })().catch(e => done({ error: String(e) }));
    )JS");
    ASSERT_FALSE(r.contains("error")) << r.dump();
    json id = r["eventId"];
    ASSERT_TRUE(id.is_number());
    json expected = json::array({{{"event", "test:ping"}, {"id", id}, {"payload", {{"n", 1}, {"text", "é\"</script>"}}}},
                                 {{"event", "test:ping"}, {"id", id}, {"payload", {{"n", 2}}}}});
    EXPECT_EQ(r["got"], expected);
    EXPECT_EQ(r["bad"], "invalid: illegal event name: bad name!");
}

TEST_F(ShellE2e, PageIsServedWithItsPolicyAndOtherNavigationIsRefused) {
    velta::platform::AssetBundle bundle(velta::platform::embedded_asset_table());
    std::string page = bundle.get("/index.html").value();
    std::string expected_policy =
        velta::platform::policy_for_page(velta::platform::configured_csp(), page, bundle.digests_for("/index.html"))
            .header;

    json served = session->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      Promise.all([fetch("/"), fetch("/favicon.png"), fetch("/mail/inbox?x=1")]).then(async ([p, icon, route]) => done({
        csp: p.headers.get("content-security-policy"), type: p.headers.get("content-type"), body: await p.text(),
        iconCsp: icon.headers.get("content-security-policy"), iconType: icon.headers.get("content-type"),
        routeType: route.headers.get("content-type"), routeCsp: route.headers.get("content-security-policy") !== null
      }), e => done({ error: String(e) }));
    )JS");
    ASSERT_FALSE(served.contains("error")) << served.dump();
    EXPECT_EQ(served["csp"], expected_policy);
    EXPECT_EQ(served["type"], "text/html");
    EXPECT_EQ(served["body"], page);
    EXPECT_TRUE(served["iconCsp"].is_null());
    EXPECT_EQ(served["iconType"], "image/png");
    EXPECT_EQ(served["routeType"], "text/html");
    EXPECT_EQ(served["routeCsp"], true);
    EXPECT_EQ(session->get("/title"), "Corvane");

    // The policy is enforced: an inline script added to the page does not run,
    // while the bundle's own scripts (listed by digest) did.
    json inline_run = session->execute(R"JS(
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true;";
      document.head.appendChild(s);
      return { inline: window.__inlineRan === true };
    )JS");
    EXPECT_EQ(inline_run["inline"], false);
    if (bundle.find("/assets/shell-check.js")) {
        EXPECT_EQ(session->execute("return document.documentElement.dataset.bundleScript || null;"), "ran");
    }

    session->execute("window.location.href = 'https://example.org/somewhere'; return null;");
    EXPECT_TRUE(corvane_test::wait_until([] { return log_contains("navigation refusée : https://example.org/somewhere"); },
                                         std::chrono::milliseconds(10000)));
    EXPECT_EQ(invoke("test_ping")["value"], "pong");
    EXPECT_EQ(session->get("/url"), "corvane://localhost/");
    // The driver keeps waiting for the refused navigation; a fresh load ends that.
    session->post("/url", {{"url", "corvane://localhost/"}});
}

TEST_F(ShellE2e, MainWindowHasItsSizeAndAScreenshotIsKept) {
    // Focus changes reach the window-event handler (the test entry logs them).
    EXPECT_TRUE(corvane_test::wait_until([] { return log_contains("fenêtre main : focus "); },
                                         std::chrono::milliseconds(5000)));
    json rect = session->get("/window/rect");
    EXPECT_EQ(rect["width"], 1280);
    EXPECT_EQ(rect["height"], 820);

    std::string png_b64 = session->get("/screenshot").get<std::string>();
    gsize len = 0;
    guchar* png = g_base64_decode(png_b64.c_str(), &len);
    ASSERT_GT(len, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(png), 4), "\x89PNG");
    std::ofstream(out_dir / "main-window.png", std::ios::binary).write(reinterpret_cast<char*>(png), len);
    g_free(png);
}

TEST_F(ShellE2e, TerminationFoldsTheJournalIntoTheMainFile) {
    // Something written since opening sits in the journal until the exit.
    ASSERT_EQ(invoke("set_realtime_push", {{"enabled", true}})["ok"], true);
    json pid = invoke("test_pid");
    ASSERT_TRUE(pid["ok"] == true && pid["value"].is_number()) << pid.dump();
    ASSERT_EQ(::kill(pid["value"].get<int>(), SIGTERM), 0);
    EXPECT_TRUE(corvane_test::wait_until([] { return log_contains("journal de la base ramené à la fermeture"); },
                                         std::chrono::milliseconds(10000)))
        << corvane_test::read_file(log_path);
    fs::path wal = database_path().string() + "-wal";
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal, ec) == 0) << fs::file_size(wal, ec);
}

}  // namespace
