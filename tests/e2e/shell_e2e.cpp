// Drives the real window through WebKitWebDriver under Xvfb: start-up with a
// fresh data directory and a Secret Service on a private bus, commands over
// the page IPC, refusals, events, the served policy, navigation and the exit
// event that folds the database journal.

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
#include "support/corvane_window.h"
#include "support/patience.h"

using corvane_test::WebDriverSession;
using nlohmann::json;

namespace shell_e2e {
namespace {

namespace fs = std::filesystem;

// The database key lives in the Secret Service: a private bus with a keyring.
auto* const kBus = corvane_test::window_bus();

class ShellE2e : public ::testing::Test {
protected:
    static inline std::unique_ptr<corvane_test::CorvaneWindow> window;
    static inline WebDriverSession* session = nullptr;
    static inline std::string skip_reason;
    static inline std::string failure;

    static void SetUpTestSuite() {
        auto started = corvane_test::CorvaneWindow::start("shell_e2e");
        skip_reason = started.skip;
        failure = started.failure;
        window = std::move(started.window);
        if (!window) return;
        session = &window->session();
        try {
            // The page tells the back end its language at start-up: make it French,
            // the language of the localized refusals checked below, and load again.
            session->execute("localStorage.setItem('corvane.language', 'fr')");
            window->load();
            // Both loads tell their language; only then is French the last word.
            auto told = [] {
                const std::string log = window->log();
                std::size_t n = 0;
                for (auto at = log.find("appel : set_ui_language"); at != std::string::npos;
                     at = log.find("appel : set_ui_language", at + 1))
                    ++n;
                return n >= 2;
            };
            corvane_test::wait_until(told, std::chrono::milliseconds(15000));
            window->invoke("set_ui_language", {{"code", "fr"}});
        } catch (const std::exception& e) {
            failure = e.what();
            window.reset();
            session = nullptr;
        }
    }

    static void TearDownTestSuite() {
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        if (window) window->finish(!suite || suite->Failed());
        window.reset();
        session = nullptr;
    }

    void SetUp() override {
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
        ASSERT_TRUE(session) << "the window could not be driven: " << failure;
    }

    static json invoke(const std::string& cmd, const json& args = json::object(), const json& options = nullptr) {
        return window->invoke(cmd, args, options);
    }

    static bool log_contains(const std::string& text) { return window->log_contains(text); }

    static fs::path database_path() { return window->database_path(); }
};

TEST_F(ShellE2e, StartsUpThroughTheGateAndCreatesTheEncryptedDatabase) {
    // The front end follows start-up through startup_status until it is ready.
    std::vector<std::string> phases;
    json status;
    auto deadline = std::chrono::steady_clock::now() + velta::test::kPatience;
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
        << window->log();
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

// An answer reaches its call whole whatever its size and characters; a call
// the program lets go unanswered is refused by the shell, never left pending,
// and leaves the program whole.
TEST_F(ShellE2e, AnswersArriveWholeAndAnUnansweredCallIsRefused) {
    json big = session->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      const text = "é€😀 \"quoted\" \\ line\nbreak\u0000;".repeat(60000);
      window.__CORVANE_SHELL__.invoke("test_echo", { text })
        .then(v => done({ bytes: new TextEncoder().encode(v.text).length, same: v.text === text }),
              e => done({ error: String(e) }));
    )JS");
    EXPECT_EQ(big, json({{"bytes", 1980000}, {"same", true}}));

    json unanswered = session->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      const timer = new Promise(res => setTimeout(() => res("pending"), 10000));
      Promise.race([window.__CORVANE_SHELL__.invoke("test_unanswered").then(v => ({ resolved: v }),
                                                                           e => ({ rejected: e })),
                    timer]).then(done);
    )JS");
    EXPECT_EQ(unanswered, json({{"rejected", "Command test_unanswered gave no answer"}}));
    EXPECT_EQ(invoke("test_ping"), json({{"ok", true}, {"value", "pong"}}));
}

// The page's calls arrive on the window's thread, which refuses a blocking call.
TEST_F(ShellE2e, CallsArriveOnTheMarkedWindowThread) {
    EXPECT_EQ(invoke("test_thread_mark"), json({{"ok", true}, {"value", "window"}}));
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

// Events emitted together reach the page together; one whose payload does
// not parse is dropped alone, with a line in the page's console.
TEST_F(ShellE2e, AnEventWhosePayloadDoesNotParseLosesOnlyItself) {
    json r = session->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      const S = window.__CORVANE_SHELL__;
      const got = [];
      const handler = S.transformCallback(e => got.push(e.payload));
      (async () => {
        await S.invoke("plugin:event|listen", { event: "test:batch", target: { kind: "Any" }, handler });
        await S.invoke("test_emit_texts", { event: "test:batch", texts: ['{"n":1}', '{"n":', '{"n":3}', 'null'] });
        const t0 = Date.now();
        while (got.length < 3 && Date.now() - t0 < 5000) await new Promise(r => setTimeout(r, 10));
        done({ got });
      })().catch(e => done({ error: String(e) }));
    )JS");
    EXPECT_EQ(r, json({{"got", json::array({{{"n", 1}}, {{"n", 3}}, nullptr})}}));
    EXPECT_TRUE(corvane_test::wait_until([] { return log_contains("événement test:batch perdu"); },
                                         std::chrono::milliseconds(5000)))
        << window->log();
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

    EXPECT_TRUE(window->screenshot("main-window.png"));
}

TEST_F(ShellE2e, TerminationFoldsTheJournalIntoTheMainFile) {
    // Something written since opening sits in the journal until the exit.
    ASSERT_EQ(invoke("set_realtime_push", {{"enabled", true}})["ok"], true);
    json pid = invoke("test_pid");
    ASSERT_TRUE(pid["ok"] == true && pid["value"].is_number()) << pid.dump();
    // Ended on purpose: SIGTERM is the program's quit, and its end is a clean one.
    ASSERT_EQ(::kill(pid["value"].get<int>(), SIGTERM), 0);
    EXPECT_EQ(window->wait_for_program_end(), std::optional<int>(0)) << window->log();
    EXPECT_TRUE(log_contains("journal de la base ramené à la fermeture")) << window->log();
    fs::path wal = database_path().string() + "-wal";
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal, ec) == 0) << fs::file_size(wal, ec);
}

}  // namespace
}  // namespace shell_e2e
