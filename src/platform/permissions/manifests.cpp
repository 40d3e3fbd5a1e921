/*
 * Builds the fixed catalogue of permissions that capability references are resolved against. Most
 * modules go through simple, which makes an allow and a deny permission for each command and
 * attaches a default set; fs, dialog and opener have builders of their own because they add
 * groups, aliases or scopes. Sets hold only names, which are looked up when a reference is
 * expanded, so a misspelt member surfaces there and not here. The result is built on the first
 * call of permission_manifests and shared from then on.
 */
#include "platform/permissions/manifests.h"

#include <algorithm>
#include <initializer_list>

namespace velta::platform {

namespace {

using Names = std::initializer_list<const char*>;

// Only permission identifiers take hyphens. The command lists keep their underscores, because
// check_call compares the name as the page sends it.
std::string hyphenated(std::string_view command) {
    std::string s(command);
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}

void add(PermissionManifest& m, Permission p) {
    // The id is copied out first because p is moved in the same call. emplace keeps an existing
    // entry, so a second permission with the same identifier would be dropped without notice;
    // fs_manifest therefore changes existing ones through operator[].
    std::string id = p.identifier;
    m.permissions.emplace(std::move(id), std::move(p));
}

// The allow/deny pair of every command.
void add_pairs(PermissionManifest& m, Names commands) {
    for (const char* c : commands) {
        // "read_file" gives "allow-read-file", which allows the command read_file, and the next
        // line gives "deny-read-file", which denies it. Neither carries a scope.
        add(m, {"allow-" + hyphenated(c), {c}, {}, std::nullopt, std::nullopt});
        add(m, {"deny-" + hyphenated(c), {}, {c}, std::nullopt, std::nullopt});
    }
}

PermissionSet make_default(Names members) {
    PermissionSet s{"default", {}};
    // Members are stored as written: a plain name means the same manifest, one with a colon
    // another manifest.
    for (const char* m : members) s.permissions.emplace_back(m);
    return s;
}

// A default set that allows every command, in the order given.
PermissionSet allow_all(Names commands) {
    PermissionSet s{"default", {}};
    for (const char* c : commands) s.permissions.push_back("allow-" + hyphenated(c));
    return s;
}

// The default set is not checked against commands. A member without a matching permission makes
// expand_into fail with "unknown permission", and resolve_capability with it, as soon as a
// capability refers to that default.
PermissionManifest simple(Names commands, std::optional<PermissionSet> def) {
    PermissionManifest m;
    add_pairs(m, commands);
    m.default_set = std::move(def);
    return m;
}

// Its permission is "allow-shell-version", which the default set of core:app spells out, so the
// two have to change together.
constexpr const char* kShellVersion = "shell_version";

// The order matters: the pairs come first so that two of them can be widened, then the command
// groups, then the scopes and sets for each base directory that combine with those groups.
PermissionManifest fs_manifest() {
    PermissionManifest m;
    // Naming the list keeps its backing array alive until the function returns; an
    // initializer_list does not own its elements.
    Names commands = {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read",
                      "read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
                      "remove", "rename", "seek", "size", "start_accessing_security_scoped_resource", "stat",
                      "stop_accessing_security_scoped_resource", "truncate", "unwatch", "watch", "write",
                      "write_file", "write_text_file"};
    add_pairs(m, commands);
    // Reading by lines takes two commands, so one permission grants both. The entry must already
    // exist: operator[] would otherwise create one with an empty identifier.
    m.permissions["allow-read-text-file-lines"].allowed_commands = {"read_text_file_lines",
                                                                    "read_text_file_lines_next"};
    // Widened in the same way: "allow-write-file" also admits open and write, and main_capability
    // relies on this permission for writing files.
    m.permissions["allow-write-file"].allowed_commands = {"write_file", "open", "write"};

    // Adds a permission that allows several commands at once and has no deny counterpart.
    auto group = [&](const char* id, std::vector<std::string> cmds) {
        add(m, {id, std::move(cmds), {}, std::nullopt, std::nullopt});
    };
    // This is the command half of the "allow-<dir>-read" sets below. It leaves out size, which
    // read-meta has.
    group("read-all", {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
                       "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"});
    // Listing and metadata, without the commands that read file contents.
    group("read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"});
    group("read-files", {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
                         "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"});
    // The commands of read-dirs plus size; the "-meta" sets below are built on it.
    group("read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"});
    // The same commands as write-files plus mkdir. Opening a file is in neither group.
    group("write-all", {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
                        "write_file", "write_text_file"});
    group("write-files", {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
                          "write_text_file"});
    // As stored: these two name scope permissions among their commands.
    group("create-app-specific-dirs", {"mkdir", "scope-app-index"});
    group("read-app-specific-dirs-recursive", {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
                                               "read_text_file_lines_next", "exists", "scope-app-recursive"});
    group("scope", {});
    // deny-default below names this permission and the next one. Both have to exist, or expanding
    // "fs:default" would end in an error.
    group("deny-webview-data-linux", {});
    group("deny-webview-data-windows", {});

    for (const auto& dir : fs_base_directories()) {
        std::vector<std::string> vars;
        // dir.key is a plain C string, so it is wrapped to compare the text and not the pointers.
        // "app" covers five directories at once and takes this list in place of dir.variable.
        if (std::string_view(dir.key) == "app") {
            vars = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"};
        } else {
            vars = {dir.variable};
        }
        std::vector<ScopeEntry> index, direct, recursive;
        for (const auto& v : vars) {
            index.push_back({"path", v});
            direct.push_back({"path", v});
            direct.push_back({"path", v + "/*"});
            recursive.push_back({"path", v});
            recursive.push_back({"path", v + "/**"});
        }
        std::string key = dir.key;
        // The scope permissions name no commands, which is what makes resolve_capability add their
        // entries to the global scope of fs.
        add(m, {"scope-" + key + "-index", {}, {}, index, std::nullopt});
        add(m, {"scope-" + key, {}, {}, direct, std::nullopt});
        add(m, {"scope-" + key + "-recursive", {}, {}, recursive, std::nullopt});

        // Pairs a command group with a scope: "allow-download-read" is "read-all" with
        // "scope-download". The id is used twice, as map key and inside the set, so it is copied
        // and not moved. The plain "-meta" set takes the index scope, the directory itself, where
        // "-read" and "-write" take the direct one.
        auto set = [&](std::string id, std::string a, std::string b) {
            m.sets.emplace(id, PermissionSet{id, {std::move(a), std::move(b)}});
        };
        set("allow-" + key + "-read", "read-all", "scope-" + key);
        set("allow-" + key + "-read-recursive", "read-all", "scope-" + key + "-recursive");
        set("allow-" + key + "-write", "write-all", "scope-" + key);
        set("allow-" + key + "-write-recursive", "write-all", "scope-" + key + "-recursive");
        set("allow-" + key + "-meta", "read-meta", "scope-" + key + "-index");
        set("allow-" + key + "-meta-recursive", "read-meta", "scope-" + key + "-recursive");
    }
    // A set inside a set: the default below names it, and expand_into follows it one level further
    // down.
    m.sets.emplace("deny-default",
                   PermissionSet{"deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}});
    m.default_set = make_default({"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
    return m;
}

PermissionManifest dialog_manifest() {
    PermissionManifest m;
    add_pairs(m, {"open", "save"});
    // The three forms share the single command "message", the only one of them the dialog plugin
    // handles. Granting any form therefore grants all three, and "deny-ask" refuses
    // "plugin:dialog|message" for message and confirm as well.
    for (const char* form : {"message", "ask", "confirm"}) {
        add(m, {std::string("allow-") + form, {"message"}, {}, std::nullopt, std::nullopt});
        add(m, {std::string("deny-") + form, {}, {"message"}, std::nullopt, std::nullopt});
    }
    // "allow-message" is enough for ask and confirm too, since they are the same command.
    m.default_set = make_default({"allow-message", "allow-save", "allow-open"});
    return m;
}

PermissionManifest opener_manifest() {
    PermissionManifest m;
    add_pairs(m, {"open_path", "open_url", "reveal_item_in_dir"});
    // A scope without commands: it lists the address patterns for the whole opener plugin and
    // grants no call by itself, so it needs "allow-open-url" beside it. main_capability names
    // both.
    add(m, {"allow-default-urls",
            {},
            {},
            std::vector<ScopeEntry>{{"url", "mailto:*"}, {"url", "tel:*"}, {"url", "http://*"}, {"url", "https://*"}},
            std::nullopt});
    // "allow-open-path" is left out, so opening a path needs a grant of its own. main_capability
    // does not use this default; it names two of its members and leaves out
    // "allow-reveal-item-in-dir".
    m.default_set = make_default({"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
    return m;
}

PermissionManifests build() {
    PermissionManifests all;
    PermissionManifest core;
    // "core" has no permissions of its own, only this set. Each member carries its manifest key,
    // because a bare name would be looked up in "core" itself. The manifests it points to may be
    // added later, since nothing is resolved during the build.
    core.default_set = make_default({"core:path:default", "core:event:default", "core:window:default",
                                     "core:webview:default", "core:app:default", "core:image:default",
                                     "core:resources:default", "core:menu:default", "core:tray:default"});
    all["core"] = std::move(core);

    // The default covers only part of the commands. exit and set_app_theme, for example, have an
    // allow permission that a capability must name itself.
    all["core:app"] = simple({"app_hide", "app_show", "bundle_type", "default_window_icon", "exit",
                              "fetch_data_store_identifiers", "identifier", "name", "register_listener",
                              "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
                              "supports_multiple_windows", kShellVersion, "version"},
                             make_default({"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
                                           "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                                           "allow-supports-multiple-windows"}));
    // allow_all is given its own list because the order of a default set is the order in which its
    // permissions expand. Here both lists hold the same four commands, and a new one has to go
    // into both to be part of the default.
    all["core:event"] = simple({"emit", "emit_to", "listen", "unlisten"}, allow_all({"listen", "unlisten", "emit", "emit_to"}));
    all["core:image"] = simple({"from_bytes", "from_path", "new", "rgba", "size"},
                               allow_all({"new", "from_bytes", "from_path", "rgba", "size"}));
    Names menu = {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                  "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                  "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                  "set_text", "text"};
    // Names the same commands as the list above, in another order. One added only above would get
    // its permission pair but stay out of the default.
    all["core:menu"] = simple(menu, allow_all({"new", "append", "prepend", "insert", "remove", "remove_at", "items",
                                               "get", "popup", "create_default", "set_as_app_menu",
                                               "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
                                               "set_accelerator", "set_as_windows_menu_for_nsapp",
                                               "set_as_help_menu_for_nsapp", "is_checked", "set_checked",
                                               "set_icon"}));
    all["core:path"] = simple({"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                               "resolve_directory"},
                              allow_all({"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                                         "basename", "is_absolute"}));
    all["core:resources"] = simple({"close"}, allow_all({"close"}));
    all["core:tray"] = simple({"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                               "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                               "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
                              allow_all({"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                                         "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
                                         "set_icon_with_as_template", "set_show_menu_on_left_click"}));
    // The default admits four commands. Creating, closing, moving or resizing a webview takes an
    // explicit grant.
    all["core:webview"] = simple(
        {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
         "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
         "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
         "webview_hide", "webview_position", "webview_show", "webview_size"},
        allow_all({"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}));
    // The default leaves out commands such as close, set_title and start_dragging. main_capability
    // grants only defaults for this module, so check_call refuses "plugin:window|close" from the
    // page until "core:window:allow-close" is added there.
    all["core:window"] = simple(
        {"activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
         "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
         "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
         "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
         "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
         "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
         "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
         "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
         "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor",
         "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
         "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
         "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
         "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
         "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
        allow_all({"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
                   "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
                   "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
                   "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
                   "cursor_position", "theme", "is_always_on_top", "activity_name", "scene_identifier",
                   "internal_toggle_maximize"}));
    all["dialog"] = dialog_manifest();
    all["fs"] = fs_manifest();
    Names notification = {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                          "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                          "register_action_types", "register_listener", "remove_active", "request_permission",
                          "show"};
    // Here too the default holds each command of the list, in another order.
    all["notification"] = simple(
        notification, allow_all({"is_permission_granted", "request_permission", "notify", "register_action_types",
                                 "register_listener", "cancel", "get_pending", "remove_active", "get_active",
                                 "check_permissions", "show", "batch", "list_channels", "delete_channel",
                                 "create_channel", "permission_state"}));
    all["opener"] = opener_manifest();
    // main_capability names nothing from this manifest, so calls to the updater plugin are refused
    // even though a default exists.
    all["updater"] = simple({"check", "download", "download_and_install", "install"},
                            allow_all({"check", "download", "install", "download_and_install"}));
    // Two lists to keep in step: a new command added only to the first gets a permission but
    // remains closed to the page, because main_capability grants just the default. "lock" is in
    // that position on purpose, and "allow-lock" exists all the same, so a capability naming it
    // would open the command.
    all["zav"] = simple({"apt_dismiss", "apt_enable", "apt_status", "check", "install", "lock", "login", "play_check",
                         "play_complete", "play_start", "restart", "set_channel", "status", "unlock"},
                        // "lock" forgets every token: the page may not reach it.
                        allow_all({"check", "install", "unlock", "login", "restart", "apt_status", "apt_enable",
                                   "apt_dismiss", "status", "set_channel", "play_check", "play_start",
                                   "play_complete"}));
    return all;
}

}  // namespace

// Each row yields three scope permissions and six sets in fs_manifest, and the key becomes part of
// their names: "temp" gives "scope-temp-recursive" and "allow-temp-write". Changing a key thus
// renames permissions that capabilities may refer to.
const std::vector<BaseDirectory>& fs_base_directories() {
    static const std::vector<BaseDirectory> dirs = {
        {"app", ""},
        {"appcache", "$APPCACHE"},       {"appconfig", "$APPCONFIG"}, {"appdata", "$APPDATA"},
        {"applocaldata", "$APPLOCALDATA"}, {"applog", "$APPLOG"},   {"audio", "$AUDIO"},
        {"cache", "$CACHE"},             {"config", "$CONFIG"},       {"data", "$DATA"},
        {"desktop", "$DESKTOP"},         {"document", "$DOCUMENT"},   {"download", "$DOWNLOAD"},
        {"exe", "$EXE"},                 {"font", "$FONT"},           {"home", "$HOME"},
        {"localdata", "$LOCALDATA"},     {"log", "$LOG"},             {"picture", "$PICTURE"},
        {"public", "$PUBLIC"},           {"resource", "$RESOURCE"},   {"runtime", "$RUNTIME"},
        {"temp", "$TEMP"},               {"template", "$TEMPLATE"},   {"video", "$VIDEO"},
    };
    return dirs;
}

const PermissionManifests& permission_manifests() {
    // A local static is built once, even when several threads arrive together, and is never
    // rebuilt. The Permission pointers that expand_permission takes from it stay valid until the
    // program's static objects are destroyed.
    static const PermissionManifests manifests = build();
    return manifests;
}

}  // namespace velta::platform
