/*
 * Pins what the permission manifests contain and how the gate applies them. Manifests expand into
 * permissions, a capability resolves those into a GrantTable, and check_call() judges a call name,
 * window, webview and origin against that table. The counts and lists are exact, so a changed
 * manifest or capability shows up here as a failure and its numbers have to be updated together.
 * The last tests cover the helpers the decision rests on: origin classification, call name parsing
 * and glob matching.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/permissions/gate.h"
#include "platform/permissions/grants.h"

using namespace velta::platform;

namespace {

const GrantTable& main_grants() {
    // Resolved on first use and then shared; it is const, so no test can change what another one
    // sees.
    static const GrantTable t = resolve_capability(permission_manifests(), main_capability()).value();
    return t;
}

const CallOrigin kLocal{true, "corvane://localhost/index.html"};
const CallOrigin kRemote{false, "https://example.org/"};

// Collects into a set, so a command granted by several permissions counts once and the sizes
// checked below are numbers of distinct commands.
std::set<std::string> commands_of(const std::vector<const Permission*>& ps) {
    std::set<std::string> out;
    for (auto* p : ps) out.insert(p->allowed_commands.begin(), p->allowed_commands.end());
    return out;
}

}  // namespace

TEST(PermissionManifests, CountsPerManifest) {
    struct Row {
        const char* key;
        std::size_t permissions, sets;
    };
    // The per-manifest permission counts add up to the 555 checked at the end. With the size check
    // of 16, a manifest that has no row here fails the test too.
    const Row rows[] = {{"core", 0, 0},          {"core:app", 32, 0},     {"core:event", 8, 0},
                        {"core:image", 10, 0},   {"core:menu", 44, 0},    {"core:path", 16, 0},
                        {"core:resources", 2, 0}, {"core:tray", 24, 0},    {"core:webview", 36, 0},
                        {"core:window", 158, 0}, {"dialog", 10, 0},       {"fs", 140, 151},
                        {"notification", 32, 0}, {"opener", 7, 0},       {"updater", 8, 0},
                        {"zav", 28, 0}};
    const auto& m = permission_manifests();
    ASSERT_EQ(m.size(), 16u);
    std::size_t total = 0;
    for (const auto& r : rows) {
        // Asserted rather than expected, because the at() calls below throw on a missing key.
        ASSERT_TRUE(m.count(r.key)) << r.key;
        EXPECT_EQ(m.at(r.key).permissions.size(), r.permissions) << r.key;
        EXPECT_EQ(m.at(r.key).sets.size(), r.sets) << r.key;
        // Holds even for "core", which has no permissions of its own.
        EXPECT_TRUE(m.at(r.key).default_set.has_value()) << r.key;
        total += m.at(r.key).permissions.size();
    }
    EXPECT_EQ(total, 555u);
}

TEST(PermissionManifests, ExpansionOfSetsAndScopes) {
    const auto& m = permission_manifests();
    auto download = expand_permission(m, "fs:allow-download-read").value();
    EXPECT_EQ(commands_of(download).size(), 14u);
    // Gathered in expansion order and compared as a vector, so the order of the scope entries
    // matters as well as their content.
    std::vector<ScopeEntry> scope;
    for (auto* p : download)
        if (p->scope_allow) scope.insert(scope.end(), p->scope_allow->begin(), p->scope_allow->end());
    EXPECT_EQ(scope, (std::vector<ScopeEntry>{{"path", "$DOWNLOAD"}, {"path", "$DOWNLOAD/*"}}));

    // A scope permission names places, not commands: granting it alone makes nothing callable.
    EXPECT_TRUE(commands_of(expand_permission(m, "fs:scope-temp-recursive").value()).empty());

    // Expands to two permissions that name no command at all, so adding it would not change which
    // commands are allowed or denied.
    auto deny_default = expand_permission(m, "fs:deny-default").value();
    ASSERT_EQ(deny_default.size(), 2u);
    for (auto* p : deny_default) EXPECT_TRUE(p->denied_commands.empty() && p->allowed_commands.empty());

    EXPECT_EQ(m.at("fs").permissions.at("scope-app-index").scope_allow->size(), 5u);
    const auto& app = *m.at("fs").permissions.at("scope-app").scope_allow;
    ASSERT_EQ(app.size(), 10u);
    EXPECT_EQ(app[0].value, "$APPCONFIG");
    EXPECT_EQ(app[1].value, "$APPCONFIG/*");

    auto core = expand_permission(m, "core:default").value();
    std::size_t window_permissions = 0;
    // The identifier alone could also occur in another manifest, so the address is compared as
    // well. This works because expand_permission() returns pointers into the manifests, not
    // copies; the count() check keeps at() from throwing.
    for (auto* p : core)
        if (m.at("core:window").permissions.count(p->identifier) &&
            &m.at("core:window").permissions.at(p->identifier) == p)
            ++window_permissions;
    EXPECT_EQ(window_permissions, 28u);

    // An unknown permission in a known manifest and an unknown manifest both come back as errors
    // rather than as an empty expansion.
    EXPECT_FALSE(expand_permission(m, "fs:no-such-permission").ok());
    EXPECT_FALSE(expand_permission(m, "nothing:default").ok());
}

TEST(GrantTable, MainWindowTable) {
    const GrantTable& t = main_grants();
    // Equals the sum of the per-plugin counts expected below, so a change in one plugin moves both
    // numbers.
    EXPECT_EQ(t.allowed.size(), 137u);  // "zav:default" leaves out lock
    EXPECT_TRUE(t.denied.empty());
    EXPECT_TRUE(t.command_scopes.empty());
    EXPECT_FALSE(t.app_commands);

    std::map<std::string, std::size_t> per_plugin;
    for (const auto& [key, entries] : t.allowed) {
        CallTarget target = parse_call_name(key);
        ++per_plugin[target.plugin];
        // Commands of these three plugins carry two entries each: overlapping grants are kept side
        // by side instead of being merged. The "plugin:path|join" check in the gate test relies on
        // the same rule.
        bool doubled = target.plugin == "event" || target.plugin == "path" || target.plugin == "window";
        EXPECT_EQ(entries.size(), doubled ? 2u : 1u) << key;
        for (const auto& e : entries) {
            EXPECT_TRUE(e.local);
            EXPECT_EQ(e.windows, std::vector<std::string>{"main"});
            EXPECT_TRUE(e.webviews.empty());
            EXPECT_FALSE(e.scope_id.has_value());
        }
    }
    std::map<std::string, std::size_t> expected = {
        {"app", 8},   {"dialog", 3},        {"event", 4},   {"fs", 12},        {"image", 5},
        {"menu", 22}, {"notification", 16}, {"opener", 1},  {"path", 8},       {"resources", 1},
        {"tray", 12}, {"webview", 4},       {"window", 28}, {"zav", 13}};
    EXPECT_EQ(per_plugin, expected);

    std::set<std::string> fs;
    for (const auto& [key, _] : t.allowed)
        if (key.rfind("plugin:fs|", 0) == 0) fs.insert(key.substr(10));
    // The two scope names stand among the commands as ordinary entries, which is why the gate test
    // expects "plugin:fs|scope-app-index" to be allowed.
    EXPECT_EQ(fs, (std::set<std::string>{"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file",
                                         "read_text_file_lines", "read_text_file_lines_next", "scope-app-index",
                                         "scope-app-recursive", "write", "write_file"}));

    ASSERT_EQ(t.global_scopes.size(), 2u);
    // The fs entry exists although its allow list is empty, so a lookup finds a scope that lists
    // nothing.
    EXPECT_TRUE(t.global_scopes.at("fs").allow.empty());
    EXPECT_EQ(t.global_scopes.at("opener").allow,
              (std::vector<ScopeEntry>{{"url", "mailto:*"}, {"url", "tel:*"}, {"url", "http://*"}, {"url", "https://*"}}));
}

TEST(Gate, DecisionsAndRefusalTexts) {
    struct Case {
        const char* name;
        const char* window;
        const CallOrigin* origin;
        bool allowed;
    };
    // The table holds plugin commands only, so "get_accounts" passes from either window as long as
    // the origin is local. Plugin commands also need the window "main". Names are case-sensitive,
    // which is why "plugin:Dialog|open" is refused, and a plugin without grants is refused by the
    // gate rather than reported as not found.
    const Case cases[] = {
        {"plugin:dialog|open", "main", &kLocal, true},
        {"plugin:dialog|open", "settings", &kLocal, false},
        {"plugin:dialog|message", "main", &kRemote, false},
        {"plugin:fs|read", "main", &kLocal, false},
        {"plugin:fs|seek", "main", &kLocal, false},
        {"plugin:fs|fstat", "main", &kLocal, false},
        {"plugin:fs|ftruncate", "main", &kLocal, false},
        {"plugin:fs|open", "main", &kLocal, true},
        {"plugin:fs|write", "main", &kLocal, true},
        {"plugin:fs|write_file", "main", &kLocal, true},
        {"plugin:fs|scope-app-index", "main", &kLocal, true},
        {"plugin:barcode-scanner|scan", "main", &kLocal, false},
        {"plugin:opener|open_url", "main", &kLocal, true},
        {"plugin:opener|open_path", "main", &kLocal, false},
        {"plugin:updater|check", "main", &kLocal, false},
        {"plugin:event|listen", "main", &kLocal, true},
        {"plugin:zav|check", "main", &kLocal, true},
        {"plugin:zav|unlock", "main", &kLocal, true},
        {"plugin:zav|lock", "main", &kLocal, false},
        {"get_accounts", "main", &kLocal, true},
        {"get_accounts", "other", &kLocal, true},
        {"get_accounts", "main", &kRemote, false},
        {"plugin:Dialog|open", "main", &kLocal, false},
    };
    for (const auto& c : cases) {
        // The window label is passed as the webview label too, as the router tests do.
        GateDecision d = check_call(main_grants(), c.name, c.window, c.window, *c.origin);
        EXPECT_EQ(d.allowed, c.allowed) << c.name << " from " << c.window;
        if (!c.allowed) {
            EXPECT_EQ(d.refusal, std::string("Command ") + c.name + " not allowed by ACL");
        }
    }
    EXPECT_EQ(check_call(main_grants(), "plugin:path|join", "main", "main", kLocal).entries.size(), 2u);
}

TEST(Gate, DeniedCommandWinsOverAllowed) {
    // "dialog:allow-ask" grants the command "message", and "dialog:deny-confirm" denies that same
    // command, so denying confirm also takes ask away.
    Capability cap{"test", {"main"}, {}, {"dialog:allow-ask"}};
    GrantTable ask = resolve_capability(permission_manifests(), cap).value();
    EXPECT_TRUE(check_call(ask, "plugin:dialog|message", "main", "main", kLocal).allowed);
    cap.permissions.push_back("dialog:deny-confirm");
    // The earlier table does not follow changes to the capability; it has to be resolved again for
    // the denial to count.
    GrantTable both = resolve_capability(permission_manifests(), cap).value();
    GateDecision d = check_call(both, "plugin:dialog|message", "main", "main", kLocal);
    EXPECT_FALSE(d.allowed);
    EXPECT_EQ(d.refusal, "Command plugin:dialog|message not allowed by ACL");

    Capability opener{"test", {"main"}, {}, {"opener:default"}};
    GrantTable o = resolve_capability(permission_manifests(), opener).value();
    // The opener default grants revealing an item in its folder but not opening a path.
    EXPECT_FALSE(check_call(o, "plugin:opener|open_path", "main", "main", kLocal).allowed);
    EXPECT_TRUE(check_call(o, "plugin:opener|reveal_item_in_dir", "main", "main", kLocal).allowed);
}

TEST(Gate, OriginsNamesAndGlobs) {
    // An origin is local when it uses one of these schemes with the host localhost, or http or
    // https with the scheme name as a subdomain of localhost. Bare localhost over https is not
    // enough, nor is an own scheme with a foreign host.
    std::vector<std::string> own = {"corvane", "veltalink"};
    EXPECT_TRUE(classify_origin("corvane://localhost/index.html", own).local);
    EXPECT_TRUE(classify_origin("http://veltalink.localhost/x", own).local);
    EXPECT_TRUE(classify_origin("https://corvane.localhost", own).local);
    EXPECT_FALSE(classify_origin("corvane://evil.example/", own).local);
    EXPECT_FALSE(classify_origin("https://localhost/", own).local);
    EXPECT_FALSE(classify_origin("about:blank", own).local);

    // Only the first two parts count: "extra" after the second bar is dropped and the command
    // stays "write_file".
    CallTarget t = parse_call_name("plugin:fs|write_file|extra");
    EXPECT_TRUE(t.is_plugin);
    EXPECT_EQ(t.plugin, "fs");
    EXPECT_EQ(t.command, "write_file");
    EXPECT_FALSE(parse_call_name("ping").is_plugin);
    EXPECT_EQ(not_found_text("ping"), "Command ping not found");

    EXPECT_TRUE(glob_match("main", "main"));
    // A pattern has to cover the whole text, so a matching prefix is not enough.
    EXPECT_FALSE(glob_match("main", "main2"));
    // The star runs across dots and slashes alike, here over "a.b/c".
    EXPECT_TRUE(glob_match("https://*", "https://a.b/c"));
    EXPECT_FALSE(glob_match("https://*", "http://a"));
    // The question mark takes the "a" and the star takes the remaining "n-x".
    EXPECT_TRUE(glob_match("m?i*", "main-x"));
}
