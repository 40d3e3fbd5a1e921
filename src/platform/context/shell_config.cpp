/*
 * Assembles the constant shell configuration and package data, taking the policy text from
 * configured_csp and the plugin entries from plugin_entries. The version stands as text in both
 * build functions, and build_package_info also runs it through parse_semver.
 */
#include "platform/context/shell_config.h"

#include <charconv>

#include "platform/context/csp.h"
#include "platform/context/plugin_config.h"

namespace velta::platform {

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    int* parts[] = {&v.major, &v.minor, &v.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        // from_chars would accept a minus sign, so the first character is checked here; this also
        // rejects an empty part, as in "1..3".
        if (p == end || *p < '0' || *p > '9') return std::nullopt;
        auto [next, ec] = std::from_chars(p, end, *parts[i]);
        // A number too large for int ends up here.
        if (ec != std::errc{}) return std::nullopt;
        p = next;
        if (i < 2) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
    }
    if (p != end) return std::nullopt;
    return v;
}

WindowConfig main_window_config() {
    WindowConfig w;
    w.label = std::string(kMainWindowLabel);
    w.create = true;
    w.url = "index.html";
    w.title = "Corvane";
    w.width = 1280;
    w.height = 820;
    w.min_width = 360;
    w.min_height = 480;
    return w;
}

ShellConfig build_shell_config() {
    ShellConfig c;
    c.product_name = "Corvane";
    c.main_binary_name = "corvane";
    c.version = "0.2.3";
    c.identifier = "app.velta.mails";
    c.windows.push_back(main_window_config());
    c.security.csp = configured_csp();
    c.dev_url = "http://localhost:1420/";
    c.frontend_dist = "../dist";
    c.plugins = plugin_entries();
    return c;
}

PackageInfo build_package_info() {
    PackageInfo p;
    p.name = "Corvane";
    // The constant always parses; a failure is a build fault.
    p.version = parse_semver("0.2.3").value();
    p.authors = "Tarnwick";
    p.description = "Client mail Corvane";
    p.package_name = "velta-mails";
    return p;
}

}  // namespace velta::platform
