#pragma once
// The application's constant shell configuration: identity, the one window,
// web-view security and the plugin entries. Assembled in code, never read from disk.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velta::platform {

inline constexpr std::string_view kMainWindowLabel = "main";

// Sizes are logical pixels; an unset option leaves the decision to the toolkit.
struct WindowConfig {
    std::string label;
    bool create = true;
    std::string url;  // an application path served by the asset scheme
    std::string title;
    double width = 0, height = 0;
    double min_width = 0, min_height = 0;
    std::optional<double> max_width, max_height;
    std::optional<double> x, y;
    bool center = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool fullscreen = false, maximized = false;
    bool focus = true, focusable = true;
    bool visible = true, decorations = true, shadow = true, transparent = false;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool skip_taskbar = false, content_protected = false;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool incognito = false;
    bool use_https_scheme = false;
    bool javascript_disabled = false;
    bool allow_link_preview = true, general_autofill_enabled = true;
};

struct SecurityConfig {
    std::string csp;  // the configured policy text
    bool freeze_prototype = false;
    bool disable_csp_modification = false;  // nothing is excluded from digest insertion
    bool asset_protocol_enabled = false;    // no file access by path
};

struct SemVer {
    int major = 0, minor = 0, patch = 0;
    bool operator==(const SemVer&) const = default;
};

// Parses "MAJOR.MINOR.PATCH" (digits only); nullopt otherwise.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct ShellConfig {
    std::string product_name;
    std::string main_binary_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    std::string dev_url;       // development builds only
    std::string frontend_dist; // development builds only
    // Plugin name -> its configuration entry as JSON text.
    std::map<std::string, std::string> plugins;
    bool tray_icon = false;
    bool global_script_api = false;
};

// The main window's configuration.
WindowConfig main_window_config();
ShellConfig build_shell_config();
PackageInfo build_package_info();

}  // namespace velta::platform
