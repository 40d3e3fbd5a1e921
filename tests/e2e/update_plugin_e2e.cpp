// The update plugin in the real window against stand-ins: status and
// set_channel, "lock" kept from the page, the Android-store commands
// unknown here, the install kind from a stand-in dpkg-query; the sign-in
// through a recording browser that follows the authorization to the
// loopback callback, unlock; the Debian install through a stand-in pkexec;
// the privacy and application tabs, the mandatory-update dialog, and a
// user install from the updates panel that restarts on the new executable.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "support/corvane_window.h"
#include "support/fake_oidc_provider.h"
#include "support/fake_tools.h"
#include "support/fake_update_server.h"
#include "support/page_actions.h"
#include "support/release_tools.h"
#include "support/view_check.h"

using corvane_test::WebDriverSession;
using nlohmann::json;

namespace update_plugin_e2e {
namespace {

namespace fs = std::filesystem;

auto* const kBus = corvane_test::window_bus();

// The updates panel's own button, not the banner's of the same name.
constexpr const char* kClickOfferButton = R"(
  const b = [...document.querySelectorAll('[data-update-offer] button')].find((x) => x.textContent.trim() === arguments[0]);
  if (!b || b.disabled) return false;
  b.click();
  return true;)";

class UpdatePluginE2e : public ::testing::Test {
protected:
    static inline std::unique_ptr<corvane_test::CorvaneWindow> window;
    static inline std::string skip_reason;
    static inline std::string failure;
    static inline fs::path tools_dir;
    static inline std::unique_ptr<velta::test::FakeTool> dpkg, pkexec;
    static inline std::unique_ptr<velta::test::FakeUpdateServer> server;
    static inline std::unique_ptr<velta::test::FakeOidcProvider> provider;
    // Empty when no minisign key could be made; SetUp then skips the tests.
    static inline std::optional<velta::test::MinisignKey> key;
    static inline fs::path exe;  // the user install's program

    static void SetUpTestSuite() {
        std::string tmpl = (fs::temp_directory_path() / "corvane-zav-XXXXXX").string();
        // mkdtemp fills in the X's inside tmpl's own buffer and creates the folder, so two
        // processes running this suite at once do not share files.
        tools_dir = mkdtemp(tmpl.data());
        // The running program belongs to the package "corvane" at 0.2.3-1,
        // until the flag file says it is a user install.
        dpkg = std::make_unique<velta::test::FakeTool>(
            tools_dir, "dpkg-query",
            "[ -e '" + (tools_dir / "no-package").string() +
                "' ] && exit 1\nif [ \"$1\" = -S ]; then echo \"corvane: $2\"; exit 0; fi\necho 0.2.3-1\n");
        // Copies its sixth argument, the package, aside before reporting success. The copy is
        // needed because the plugin has removed its package by the time the test looks.
        pkexec = std::make_unique<velta::test::FakeTool>(
            tools_dir, "pkexec", "cp \"$6\" '" + (tools_dir / "installed.deb").string() + "'\nexit 0\n");
        server = std::make_unique<velta::test::FakeUpdateServer>();
        provider = std::make_unique<velta::test::FakeOidcProvider>();
        key = velta::test::MinisignKey::make(tools_dir / "minisign");
        fs::create_directories(tools_dir / "prefix" / "bin");
        exe = tools_dir / "prefix" / "bin" / "corvane";
        // Recognisable content that the last test expects to find replaced.
        velta::test::write_all(exe, "old program");
        // The server, the provider and the key must exist by now, because their addresses and
        // public half are written into the configuration. Without a key, "none" only keeps it well
        // formed, as the tests are skipped.
        const json config = {{"authentik", {{"client_id", "corvane-test-client"}, {"issuer", provider->issuer()}}},
                             {"channel", "stable"},
                             {"endpoints", {server->endpoint()}},
                             {"project", "corvane"},
                             {"pubkey", key ? key->public_b64() : std::string("none")}};
        // The browser: a handler for http(s) links that follows the
        // authorization's redirect to the loopback callback and keeps the page.
        auto prepare = [](const corvane_test::CorvaneWindow& w) {
            const fs::path data = w.run_dir() / "data";
            const fs::path conf = w.run_dir() / "config";
            fs::create_directories(data / "applications");
            fs::create_directories(conf);
            const fs::path script = w.run_dir() / "play-browser";
            // curl -L follows the provider's redirect to the loopback callback, as a browser
            // would, and -o keeps the last page for the sign-in test to read. The link arrives as
            // $1, through the %u of the desktop entry.
            std::ofstream(script) << "#!/bin/sh\ncurl -s -L -o '" << (tools_dir / "browser-page.txt").string()
                                  << "' \"$1\"\n";
            // A new file has no execute bit, and the desktop entry starts the script directly.
            fs::permissions(script, fs::perms::owner_all);
            std::ofstream(data / "applications" / "play-browser.desktop")
                << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" << script.string()
                << " %u\nTerminal=false\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
            // The desktop entry only declares that it can open such links; this file makes it the
            // default for both schemes.
            std::ofstream(conf / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=play-browser.desktop\n"
                                                     "x-scheme-handler/http=play-browser.desktop\n";
        };
        auto started = corvane_test::CorvaneWindow::start("update_plugin_e2e",
                                                          {{"CORVANE_TEST_DPKG_QUERY", dpkg->path()},
                                                           {"CORVANE_TEST_PKEXEC", pkexec->path()},
                                                           {"CORVANE_TEST_EXECUTABLE", exe.string()},
                                                           {"CORVANE_TEST_ZAV_CONFIG", config.dump()}},
                                                          prepare);
        skip_reason = started.skip;
        failure = started.failure;
        window = std::move(started.window);
    }

    static void TearDownTestSuite() {
        const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        // The last test has already released the window, so the null check matters even after a
        // good start.
        if (window) window->finish(!suite || suite->Failed());
        // The window goes first, while the server and provider it talks to still answer.
        window.reset();
        server.reset();
        provider.reset();
        std::error_code ec;
        // The error_code overload keeps a file that cannot be removed from throwing out of the
        // teardown.
        fs::remove_all(tools_dir, ec);
    }

    // Dereferences the window, so it is usable only after SetUp has asserted that there is one.
    static fs::path zav_dir() { return window->run_dir() / "data" / "app.velta.mails" / "zav"; }
    static corvane_test::PageSteps steps() { return corvane_test::PageSteps(*window); }
    static std::string body_text() { return steps().run("return document.body.innerText;").get<std::string>(); }

    // Serves `artefact` as `version` on the stable channel, signed with the
    // plugin's key; with `base`, a zstd patch against it too.
    static void publish(const std::string& version, const std::string& artefact, bool mandatory = false,
                        const std::string& base = {}, bool serve_plain = true, bool signed_elsewhere = false) {
        const fs::path plain = tools_dir / (version + ".bin");
        // Written to disk as well as served, because signing and patching work on files.
        velta::test::write_all(plain, artefact);
        // With signed_elsewhere the signature is made over this file: well formed and by the right
        // key, but not over the artefact.
        velta::test::write_all(tools_dir / "other.bin", "another file");
        // Without serve_plain the manifest still names this address, and a download of it is
        // answered with 404.
        if (serve_plain) server->file("/files/" + version + ".bin", artefact);
        std::string zav = std::string("{\"schema\":\"1\",\"mandatory\":") + (mandatory ? "true" : "false") +
                          ",\"sha256\":\"" + velta::test::sha256_of(artefact) + "\"";
        // An empty base means no delta entry at all. Otherwise the manifest gives the patch's size
        // and the hash of the one artefact it applies to.
        if (!base.empty()) {
            velta::test::write_all(tools_dir / "base.bin", base);
            velta::test::zstd_patch(tools_dir / "base.bin", plain, tools_dir / (version + ".patch"));
            const std::string patch = velta::test::read_all(tools_dir / (version + ".patch"));
            server->file("/files/" + version + ".patch", patch);
            zav += ",\"delta\":{\"url\":\"" + server->origin() + "/files/" + version + ".patch\",\"size\":" +
                   std::to_string(patch.size()) + ",\"base_sha256\":\"" + velta::test::sha256_of(base) + "\"}";
        }
        zav += "}";
        // The signature is made through key, which is dereferenced unchecked; this relies on SetUp
        // having skipped when there is none.
        const json manifest = {{"version", version},
                               {"notes", "Faster search."},
                               {"url", server->origin() + "/files/" + version + ".bin"},
                               {"signature", key->signature_b64(signed_elsewhere ? tools_dir / "other.bin" : plain)},
                               {"zav", json::parse(zav)}};
        // Both channels serve the same manifest, because the channel test leaves the program on
        // beta while a test run alone finds it on stable.
        server->manifest("stable", manifest.dump());
        server->manifest("beta", manifest.dump());
    }

    void SetUp() override {
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
        // publish needs minisign and zstd, and the browser script needs curl. The check stands
        // here for the whole suite, so tests that use none of them are skipped too.
        if (!key || !velta::test::have_tool("zstd") || !velta::test::have_tool("curl"))
            GTEST_SKIP() << "minisign, zstd or curl is not installed";
        ASSERT_TRUE(window) << "the window could not be driven: " << failure;
    }

    static json invoke(const std::string& cmd, const json& args = json::object()) {
        return window->invoke(cmd, args);
    }
    // An account, so that the main layout (and its Settings button) shows;
    // made once, by whichever test of this process needs it first.
    static void ensure_account() {
        static bool made = false;
        if (made) return;
        const json account = {{"id", ""}, {"email", "robin@example.test"}, {"displayName", "Robin"},
                              {"imapHost", "localhost"}, {"imapPort", 9}, {"imapSecurity", "ssl"},
                              {"smtpHost", "localhost"}, {"smtpPort", 9}, {"smtpSecurity", "ssl"},
                              {"color", nullptr}, {"createdAt", 0}, {"allowInvalidCerts", false}, {"protocol", "imap"}};
        json saved = invoke("save_account", {{"req", {{"account", account}, {"password", "x"}}}});
        // A failed assertion returns from this helper only, before made is set, so the next test
        // that needs an account tries again.
        ASSERT_EQ(saved["ok"], true) << saved.dump();
        // The page steps find buttons and messages by their English text.
        invoke("set_ui_language", {{"code", "en"}});
        made = true;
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
    // Channel names are matched exactly, without trimming. The refusal echoes the name with its
    // leading space, hence the two spaces after "canal".
    EXPECT_EQ(invoke("plugin:zav|set_channel", {{"channel", " beta"}}),
              json({{"ok", false}, {"error", "canal  beta non proposé par cette application"}}));
    std::ifstream canal(window->run_dir() / "data" / "app.velta.mails" / "zav" / "canal");
    std::string text((std::istreambuf_iterator<char>(canal)), std::istreambuf_iterator<char>());
    // Read after the refused call: the file still holds the last accepted channel, with no newline
    // after it.
    EXPECT_EQ(text, "beta");
}

TEST_F(UpdatePluginE2e, LockIsKeptFromThePageAndStoreCommandsAreUnknown) {
    // The two refusals differ: lock is stopped by the access list, whereas the store commands
    // below are not known at all.
    EXPECT_EQ(invoke("plugin:zav|lock"), json({{"ok", false}, {"error", "Command plugin:zav|lock not allowed by ACL"}}));
    for (const char* name : {"play_check", "play_start", "play_complete"})
        EXPECT_EQ(invoke(std::string("plugin:zav|") + name),
                  json({{"ok", false}, {"error", std::string("Command ") + name + " not found"}}))
            << name;
}

TEST_F(UpdatePluginE2e, SignInThroughTheBrowserAndUnlockStoreProtectedTokens) {
    EXPECT_EQ(invoke("plugin:zav|login"), json({{"ok", true}, {"value", nullptr}}));
    // The browser reached the loopback callback and got the success page.
    const fs::path page_file = tools_dir / "browser-page.txt";
    // Waits, because curl is a separate process and may still be writing the page when the login
    // command answers.
    EXPECT_TRUE(steps().until([&] { return !velta::test::read_all(page_file).empty(); }));
    EXPECT_TRUE(velta::test::read_all(page_file).starts_with("<!doctype html><meta charset=utf-8><title>Connexion</title>"))
        << velta::test::read_all(page_file);
    // One token request, the exchange of the authorization code. The same count at the end of the
    // test shows that no refresh followed.
    ASSERT_EQ(provider->token_forms().size(), 1u);
    const std::string tokens = velta::test::read_all(zav_dir() / "jetons-authentik.json");
    EXPECT_FALSE(tokens.empty());
    // The sign-in token begins with "access-", as the authorization header checked below confirms,
    // so that text in the file would mean it was written unprotected.
    EXPECT_EQ(tokens.find("access-"), std::string::npos) << "the sign-in tokens are stored in the clear";
    EXPECT_EQ(tokens.find("refresh-"), std::string::npos) << "the sign-in tokens are stored in the clear";
    // Compares the complete mode, so a bit for the group or others fails just as a missing owner
    // bit does.
    EXPECT_EQ((fs::status(zav_dir() / "jetons-authentik.json").permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);

    EXPECT_EQ(invoke("plugin:zav|unlock", {{"password", "sésame"}}), json({{"ok", true}, {"value", nullptr}}));
    auto posted = server->requests_to("/api/v1/projects/corvane/channels/");
    ASSERT_EQ(posted.size(), 1u);
    // Compared as parsed JSON, so the order of the keys and the way the accented letter is escaped
    // do not matter.
    EXPECT_EQ(json::parse(posted[0].body), json({{"label", "velta-mails"}, {"password", "sésame"}}));
    const std::string device = velta::test::read_all(zav_dir() / "jeton");
    EXPECT_FALSE(device.empty());
    EXPECT_EQ(device.find("device-token"), std::string::npos) << "the device token is stored in the clear";
    // A check now carries the sign-in token, which takes precedence.
    server->manifest("stable", "");
    server->manifest("beta", "");
    EXPECT_EQ(invoke("plugin:zav|check"), json({{"ok", true}, {"value", nullptr}}));
    // The page's own banner asked once at start, before the sign-in.
    std::vector<velta::test::SeenRequest> checks;
    for (auto& r : server->requests())
        if (r.target.find("/update/") != std::string::npos) checks.push_back(r);
    ASSERT_FALSE(checks.empty());
    // Only the last request is judged, since the earlier ones may date from before the sign-in.
    // With both a sign-in token and a device token stored, the sign-in token is the one sent.
    EXPECT_TRUE(checks.back().header("authorization").value_or("").starts_with("Bearer access-"))
        << checks.back().header("authorization").value_or("none");
    EXPECT_EQ(provider->token_forms().size(), 1u) << "a fresh token was refreshed";
}

TEST_F(UpdatePluginE2e, ADebianInstallGoesThroughPkexecWithAPackageFromAPrivateFolder) {
    publish("0.3.0", "debian package 0.3.0");
    json checked = invoke("plugin:zav|check");
    ASSERT_EQ(checked["ok"], true) << checked.dump();
    EXPECT_EQ(checked["value"]["version"], "0.3.0");
    EXPECT_EQ(invoke("plugin:zav|install"), json({{"ok", true}, {"value", "complet"}}));
    auto calls = pkexec->calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 6u);
    EXPECT_EQ(calls[0][2], "apt-get");
    EXPECT_EQ(fs::path(calls[0][5]).filename(), "corvane_0.3.0.deb");
    // The package sits one folder below the plugin's own: the parent of its parent is zav_dir().
    EXPECT_EQ(fs::path(calls[0][5]).parent_path().parent_path(), zav_dir());
    EXPECT_EQ(velta::test::read_all(tools_dir / "installed.deb"), "debian package 0.3.0");
    EXPECT_FALSE(fs::exists(calls[0][5]));
    // The install kept the artefact as the next patch's base.
    EXPECT_EQ(velta::test::read_all(zav_dir() / "base" / "artefact-installe"), "debian package 0.3.0");
}

TEST_F(UpdatePluginE2e, SettingsTabsAndTheMandatoryUpdateDialog) {
    ensure_account();
    // Clears the release an earlier test may have published, so that the first check finds
    // nothing.
    server->manifest("stable", "");
    server->manifest("beta", "");
    // Reloads the page so that it starts from the saved account, the English language and the
    // emptied manifests.
    window->load();
    // Opened at the first size the view check takes, so it starts from the wide layout.
    ASSERT_TRUE(corvane_test::resize_view(*window, corvane_test::kViewSizes[0]));
    auto s = steps();
    ASSERT_TRUE(s.click("Settings")) << body_text();
    ASSERT_TRUE(s.click("Privacy")) << body_text();
    ASSERT_TRUE(s.shown("Via the Corvane proxy (recommended)")) << body_text();
    // Brings the field into the visible part of the page before the view check looks at it.
    s.run("document.querySelector(arguments[0]).scrollIntoView({block: 'center'});",
          json::array({"input[aria-label='Address or domain to block']"}));
    corvane_test::check_view(*window, "settings_privacy",
                             {{{"the block field", "input[aria-label='Address or domain to block']"}},
                              {}});
    ASSERT_TRUE(s.click("App")) << body_text();
    ASSERT_TRUE(s.shown("Corvane 0.2.3 (.deb package)")) << body_text();
    ASSERT_TRUE(s.click("Check now"));
    ASSERT_TRUE(s.shown("Corvane is up to date.")) << body_text();
    // A release whose signature is not over its artefact is refused from the panel.
    publish("0.3.5", "tampered release", false, {}, true, true);
    ASSERT_TRUE(s.click("Check now"));
    // The release is still offered: the check alone does not uncover the bad signature, which is
    // refused only once the install is asked for.
    ASSERT_TRUE(s.shown("is available")) << body_text();
    // The script looks only inside the offer, compares the trimmed label exactly, and returns
    // false while the button is missing or disabled.
    ASSERT_TRUE(s.act(kClickOfferButton, json::array({"Install and restart"}))) << body_text();
    ASSERT_TRUE(s.shown("signature invalide : The signature verification failed")) << body_text();
    s.run("document.querySelector(arguments[0]).scrollIntoView({block: 'center'});", json::array({"[data-update-version]"}));
    corvane_test::check_view(*window, "settings_app",
                             {{{"the version", "[data-update-version]"}, {"the check button", "section[aria-label='Version'] button"}},
                              {}});

    // A mandatory release whose artefact is gone: the dialog shows its failure and a retry.
    publish("0.4.0", "mandatory release", true, {}, false);
    // A fresh load makes the page ask for updates again by itself, and this time it finds the
    // mandatory release.
    window->load();
    ASSERT_TRUE(s.shown("Update required")) << body_text();
    // Nothing was clicked: the dialog starts the install on its own, and the artefact's address
    // answers 404 because publish did not serve it.
    ASSERT_TRUE(s.shown("Failed: statut HTTP 404")) << body_text();
    corvane_test::check_view(*window, "mandatory_update", {{{"the retry button", "[data-dialog='mandatory-update'] button"}}, {}});
    // Withdraws the mandatory release, whose dialog would otherwise come up in a later page load.
    server->manifest("stable", "");
    server->manifest("beta", "");
}

// Last: the window restarts into the new program and is gone afterwards.
TEST_F(UpdatePluginE2e, AUserInstallFromThePanelIsPatchedAndRestartsOnTheNewExecutable) {
    velta::test::write_all(tools_dir / "no-package", "");
    const fs::path marker = tools_dir / "restarted.txt";
    // The base an earlier install kept; run alone (or in another shard) the
    // test keeps one itself, as that install does.
    const fs::path kept = zav_dir() / "base" / "artefact-installe";
    if (!fs::exists(kept)) {
        fs::create_directories(kept.parent_path());
        velta::test::write_all(kept, "debian package 0.3.0");
    }
    // Read back from disk, so the patch is made against the very bytes the plugin holds, whichever
    // way they got there.
    const std::string base = velta::test::read_all(kept);
    // The new program is a real shell script that writes the path it was started by into the
    // marker. The 20,000 filler characters sit in a comment line and compress to almost nothing,
    // so the patch is far smaller than the full artefact.
    const std::string next = "#!/bin/sh\nprintf '%s\\n' \"$0\" > '" + marker.string() + "'\n# " + std::string(20000, 'x') + "\n";
    // The full artefact is served too, so taking the patch is the plugin's choice and not forced
    // by a missing file.
    publish("0.5.0", next, false, base);
    ensure_account();
    // The program asks how it was installed once per run: a new run finds the user install.
    std::string why;
    ASSERT_TRUE(window->restart(why)) << why;
    auto s = steps();
    ASSERT_TRUE(s.click("Settings")) << body_text();
    ASSERT_TRUE(s.click("App")) << body_text();
    // Confirms that the new run no longer takes itself for a Debian package, which the pkexec path
    // depends on.
    ASSERT_TRUE(s.shown("(other installation)")) << body_text();
    ASSERT_TRUE(s.click("Check now"));
    ASSERT_TRUE(s.shown("changes only")) << body_text();
    ASSERT_TRUE(s.act(kClickOfferButton, json::array({"Install and restart"}))) << body_text();
    // Watches the disk and not the page, because the window's program is replaced by the script.
    ASSERT_TRUE(s.until([&] { return fs::exists(marker); })) << window->log();
    EXPECT_EQ(velta::test::read_all(exe), next);
    // Without this bit the script could not have been started from its installed place.
    EXPECT_EQ((fs::status(exe).permissions() & fs::perms::owner_exec), fs::perms::owner_exec);
    // $0 is the path the script was launched by, so the restart used the installed program and not
    // a temporary copy.
    EXPECT_EQ(velta::test::read_all(marker), exe.string() + "\n");
    // Only the patch was downloaded.
    auto downloads = server->requests_to("/files/0.5.0");
    // The prefix matches both 0.5.0.bin and 0.5.0.patch, so a single request, for the patch,
    // proves that the full file was not fetched.
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].target, "/files/0.5.0.patch");
    // Released here because its program is gone; the teardown then finds null and does not call
    // finish on it.
    window.reset();
}

}  // namespace
}  // namespace update_plugin_e2e
