/*
 * Checks the parts behind the standard plugins without opening a window: path arithmetic, file and
 * URL scopes, dialog buttons, JSON access, configuration and data directories. Scopes are tried
 * with inputs just inside and just outside what was granted. The configuration tests compare the
 * built-in values literally, so a version or window change has to be made here too. One test
 * alters the process environment and restores it before it ends.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include "platform/context/plugin_config.h"
#include "platform/context/shell_config.h"
#include "platform/paths.h"
#include "platform/permissions/grants.h"
#include "platform/plugins/dialog_buttons.h"
#include "platform/shell/fs_scope.h"
#include "platform/plugins/path_ops.h"
#include "platform/plugins/standard_plugins.h"
#include "platform/shell/json_value.h"

using namespace velta::platform;

TEST(PathOps, Operations) {
    // The joined parts are also normalised: "a" and ".." cancel out, leaving "/tmp/b.txt".
    EXPECT_EQ(path_ops::join({"/tmp", "a", "..", "b.txt"}), "/tmp/b.txt");
    // Empty parts are skipped and the trailing slash is dropped.
    EXPECT_EQ(path_ops::join({"a", "", "b/"}), "a/b");
    // An absolute part discards everything before it.
    EXPECT_EQ(path_ops::join({"/tmp", "/etc"}), "/etc");
    EXPECT_EQ(path_ops::basename("/x/report.pdf", "").value(), "report.pdf");
    // The extension may be given with or without its dot; both forms leave "report" and not
    // "report.".
    EXPECT_EQ(path_ops::basename("/x/report.pdf", "pdf").value(), "report");
    EXPECT_EQ(path_ops::basename("/x/report.pdf", ".pdf").value(), "report");
    EXPECT_EQ(path_ops::basename("/x/dir/", "").value(), "dir");
    // The root has no last component, so this is an error rather than an empty name.
    EXPECT_FALSE(path_ops::basename("/", "").ok());
    EXPECT_EQ(path_ops::dirname("/x/y.txt").value(), "/x");
    EXPECT_FALSE(path_ops::dirname("y.txt").ok());
    // Only the text after the last dot counts, so "tar" is not part of the extension.
    EXPECT_EQ(path_ops::extname("/x/y.tar.gz").value(), "gz");
    EXPECT_FALSE(path_ops::extname("/x/Makefile").ok());
    EXPECT_EQ(path_ops::normalize("/a/./b/../c/"), "/a/c");
    EXPECT_TRUE(path_ops::is_absolute("/a"));
    EXPECT_FALSE(path_ops::is_absolute("a"));
    EXPECT_TRUE(path_ops::is_absolute(path_ops::resolve({"a", "b"})));
}

TEST(FsScope, OnlyPickedFilesAndFoldersAreReachable) {
    FsScope scope;
    scope.allow_file("/home/u/Documents/export.csv");
    // The trailing slash makes no difference: the folder itself is matched below without it.
    scope.allow_directory("/home/u/Transfers/");
    struct Case {
        const char* path;
        bool allowed;
    };
    // Paths are normalised before they are compared, so "Transfers/../.ssh" resolves to a place
    // beside the folder and is refused, while "./export.csv" still finds the picked file.
    // "TransfersX" shares the folder's text but is a different component. Relative and empty paths
    // match nothing.
    const Case cases[] = {
        {"/home/u/Documents/export.csv", true},
        {"/home/u/Documents/./export.csv", true},
        {"/home/u/Documents/other.csv", false},
        {"/home/u/Transfers", true},
        {"/home/u/Transfers/a/b.bin", true},
        {"/home/u/Transfers/../.ssh/id_ed25519", false},
        {"/home/u/TransfersX/b.bin", false},
        {"export.csv", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope.allows(c.path), c.allowed) << c.path;
}

TEST(OpenerScope, OnlyTheConfiguredUrlPatterns) {
    GrantTable t = resolve_capability(permission_manifests(), main_capability()).value();
    const Scope* scope = &t.global_scopes.at("opener");
    for (const char* ok : {"mailto:a@b.example", "tel:+33123", "http://example.org/x", "https://example.org/?q=1"})
        EXPECT_TRUE(opener_url_allowed(scope, ok)) << ok;
    // Matching is case-sensitive, so even "HTTPS" in capitals falls outside the patterns, and so
    // does the app's own link scheme.
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "veltalink://x", "ftp://x", "HTTPS://x", ""})
        EXPECT_FALSE(opener_url_allowed(scope, bad)) << bad;
    // A copy, so the extra deny entry stays out of the resolved table. The address it blocks also
    // matches the allowed https pattern, which shows that deny wins.
    Scope with_deny = *scope;
    with_deny.deny.push_back({"url", "https://blocked.example/*"});
    EXPECT_FALSE(opener_url_allowed(&with_deny, "https://blocked.example/a"));
    // Without a scope nothing may be opened; null does not mean unrestricted.
    EXPECT_FALSE(opener_url_allowed(nullptr, "https://example.org/"));
}

TEST(DialogButtons, AnswersForEachForm) {
    auto answers = [](const char* json) {
        std::vector<std::string> out;
        for (const auto& b : message_buttons(JsonValue::parse(json).value())) out.push_back(b.answer);
        return out;
    };
    using V = std::vector<std::string>;
    // No button specification still gives one button, so the dialog can be answered.
    EXPECT_EQ(answers("null"), V{"Ok"});
    EXPECT_EQ(answers(R"("OkCancel")"), (V{"Ok", "Cancel"}));
    EXPECT_EQ(answers(R"("YesNoCancel")"), (V{"Yes", "No", "Cancel"}));
    // A custom button answers with its own label, not with "Ok".
    EXPECT_EQ(answers(R"({"OkCustom":"Delete"})"), V{"Delete"});
    EXPECT_EQ(answers(R"({"OkCancelCustom":["Delete","Cancel"]})"), (V{"Delete", "Cancel"}));
    // Two labels are needed here; a list with one falls back to the plain single "Ok" instead of
    // failing.
    EXPECT_EQ(answers(R"({"OkCancelCustom":["only one"]})"), V{"Ok"});
}

// A stray key in a warning keeps what the person has.
TEST(DialogButtons, AWarningOpensOnItsLastButton) {
    // A warning focuses index count - 1, so three buttons give 2. The other kinds, the empty one
    // included, focus the first button.
    const struct {
        const char* kind;
        std::size_t count;
        std::size_t focused;
    } cases[] = {{"warning", 2, 1}, {"warning", 3, 2}, {"warning", 1, 0}, {"info", 2, 0}, {"error", 2, 0}, {"", 2, 0}};
    for (const auto& c : cases) EXPECT_EQ(focused_button(c.kind, c.count), c.focused) << c.kind << " " << c.count;
}

TEST(JsonValue, TypedMembers) {
    JsonValue v = JsonValue::parse(R"({"s":"é","b":true,"n":2.5,"l":["a","b"],"mixed":["a",1],"o":{"k":null}})").value();
    EXPECT_EQ(v.string_member("s"), "é");
    EXPECT_EQ(v.bool_member("b"), true);
    EXPECT_EQ(v.number_member("n"), 2.5);
    EXPECT_EQ(v.string_list_member("l"), (std::vector<std::string>{"a", "b"}));
    // One element of another type refuses the whole list; the strings in it are not picked out.
    EXPECT_FALSE(v.string_list_member("mixed").has_value());
    // A member of the wrong type reads as no value and is not converted to text.
    EXPECT_FALSE(v.string_member("b").has_value());
    // A missing member is undefined while a member set to null is null, so callers can tell the
    // two apart.
    EXPECT_TRUE(v["missing"].is_undefined());
    EXPECT_TRUE(v["o"]["k"].is_null());
    EXPECT_EQ(v["o"].to_json(), R"({"k":null})");
    EXPECT_FALSE(JsonValue::parse("{not json").ok());
}

TEST(PluginConfig, EntriesReadAsTheirRecords) {
    auto entries = plugin_entries();
    ASSERT_EQ(entries.size(), 2u);
    JsonValue zav = JsonValue::parse(entries.at("zav")).value();
    // Compared as a vector, so the names have to come back in exactly this order and an added key
    // fails the test.
    EXPECT_EQ(zav.keys(), (std::vector<std::string>{"android_update", "authentik", "channel", "endpoints", "project",
                                                    "pubkey"}));
    EXPECT_EQ(zav.string_member("channel"), "stable");
    EXPECT_EQ(zav.string_member("project"), "corvane");
    auto endpoints = zav.string_list_member("endpoints").value();
    ASSERT_EQ(endpoints.size(), 1u);
    // Only the scheme and the ending are pinned, so the host can change without touching this
    // test.
    EXPECT_TRUE(endpoints[0].rfind("https://", 0) == 0 && endpoints[0].ends_with("/v1")) << endpoints[0];
    std::string issuer = zav["authentik"].string_member("issuer").value();
    EXPECT_TRUE(issuer.rfind("https://", 0) == 0 && issuer.ends_with("/application/o/zav/")) << issuer;
    EXPECT_EQ(zav["authentik"].string_member("client_id")->size(), 40u);
    std::string pubkey = zav.string_member("pubkey").value();
    EXPECT_EQ(pubkey.size(), 152u);

    JsonValue updater = JsonValue::parse(entries.at("updater")).value();
    EXPECT_EQ(updater.keys(), (std::vector<std::string>{"endpoints", "pubkey"}));
    EXPECT_EQ(updater.string_list_member("endpoints")->size(), 0u);
    // Both entries have to carry the same public key, so changing it in one place only fails here.
    EXPECT_EQ(updater.string_member("pubkey"), pubkey);

    // The updater accepts its entry although the endpoint list is empty.
    EXPECT_TRUE(make_updater_plugin(entries.at("updater")).ok());
    // An entry with nothing but a pubkey is refused, and the error names the configuration section
    // so that it can be found.
    auto broken = make_updater_plugin(R"({"pubkey":"x"})");
    ASSERT_FALSE(broken.ok());
    EXPECT_NE(broken.error().text().find("plugins.updater"), std::string::npos);
}

TEST(ShellConfig, IdentityAndMainWindow) {
    ShellConfig c = build_shell_config();
    EXPECT_EQ(c.product_name, "Corvane");
    EXPECT_EQ(c.main_binary_name, "corvane");
    EXPECT_EQ(c.version, "0.2.3");
    EXPECT_EQ(c.identifier, "app.velta.mails");
    ASSERT_EQ(c.windows.size(), 1u);
    const WindowConfig& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Corvane");
    EXPECT_EQ(w.width, 1280);
    EXPECT_EQ(w.height, 820);
    EXPECT_EQ(w.min_width, 360);
    EXPECT_EQ(w.min_height, 480);
    // These are optional limits and positions; the window configuration leaves them unset.
    EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
    EXPECT_FALSE(w.center || w.maximized || w.fullscreen || w.zoom_hotkeys_enabled || w.use_https_scheme);
    EXPECT_TRUE(w.resizable && w.focus && w.visible && w.decorations && w.drag_drop_enabled);

    PackageInfo p = build_package_info();
    // The same version as the "0.2.3" text above, split into numbers; both have to change
    // together.
    EXPECT_EQ(p.version, (SemVer{0, 2, 3}));
    EXPECT_EQ(p.package_name, "velta-mails");
    EXPECT_EQ(p.description, "Client mail Corvane");
    // Exactly three numeric parts are accepted: two parts, a pre-release suffix or letters give no
    // value.
    EXPECT_FALSE(parse_semver("0.2").has_value());
    EXPECT_FALSE(parse_semver("0.2.3-beta").has_value());
    EXPECT_FALSE(parse_semver("a.b.c").has_value());
}

TEST(Paths, DataDirectoryFollowsXdgDataHome) {
    const char* saved = getenv("XDG_DATA_HOME");
    // Copied at once, because the storage getenv() points to may change with the setenv() calls
    // below. Afterwards the pointer only tells whether the variable was set.
    std::string keep = saved ? saved : "";
    setenv("XDG_DATA_HOME", "/srv/xdg-data", 1);
    EXPECT_EQ(app_data_dir("app.velta.mails"), "/srv/xdg-data/app.velta.mails");
    EXPECT_EQ(base_directory("appData", "app.velta.mails"), std::filesystem::path("/srv/xdg-data/app.velta.mails"));
    // A relative value is ignored and the default under the home directory applies.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(user_data_dir(), std::filesystem::path(g_get_home_dir()) / ".local" / "share");
    // An unset variable has to be unset again, not left empty. The checks above use EXPECT, which
    // carries on after a failure, so the restoring code is still reached.
    if (saved) {
        setenv("XDG_DATA_HOME", keep.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
    // An unknown directory name gives no value instead of a default folder.
    EXPECT_FALSE(base_directory("nowhere", "x").has_value());
    EXPECT_TRUE(base_directory("temp", "x").has_value());
}

// The JavaScript engine that parses plugin arguments keeps one VM per thread
// for the life of the process; its internal allocations live in the engine's
// own heap, which the leak checker cannot scan.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
