/*
 * Resolves named base directories on Linux from the XDG variables, GLib's user directories and the
 * running program's location. base_directory normalises the key and then compares it with the
 * known names. Paths are only computed: nothing here creates them or checks that they exist.
 */
#include "platform/paths.h"

#include <glib.h>

#include <cctype>
#include <string>

namespace velta::platform {

namespace {

// An unset, empty or relative value gives the fallback; the XDG specification tells programs to
// ignore relative paths.
std::filesystem::path from_env_or(const char* var, const std::filesystem::path& fallback) {
    const char* v = g_getenv(var);
    if (v && *v && g_path_is_absolute(v)) return v;
    return fallback;
}

std::filesystem::path home() { return g_get_home_dir(); }

std::optional<std::filesystem::path> special(GUserDirectory d) {
    const char* p = g_get_user_special_dir(d);
    // GLib returns null for a directory that is not configured, and a path must not be built from
    // null.
    if (!p) return std::nullopt;
    return std::filesystem::path(p);
}

// Makes spellings equal: "appLocalData", "app-local-data" and "APP_LOCAL_DATA" all become
// "applocaldata".
std::string canonical_key(std::string_view key) {
    std::string out;
    for (char c : key)
        if (c != '-' && c != '_') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::filesystem::path user_data_dir() { return from_env_or("XDG_DATA_HOME", home() / ".local" / "share"); }

std::filesystem::path app_data_dir(std::string_view identifier) { return user_data_dir() / std::string(identifier); }

std::optional<std::filesystem::path> base_directory(std::string_view key, std::string_view identifier) {
    std::string k = canonical_key(key);
    std::string id(identifier);
    auto config = from_env_or("XDG_CONFIG_HOME", home() / ".config");
    auto cache = from_env_or("XDG_CACHE_HOME", home() / ".cache");
    auto data = user_data_dir();
    if (k == "temp") return std::filesystem::path(g_get_tmp_dir());
    if (k == "home") return home();
    if (k == "config") return config;
    if (k == "cache") return cache;
    if (k == "data" || k == "localdata") return data;
    if (k == "appconfig") return config / id;
    if (k == "appdata" || k == "applocaldata") return data / id;
    if (k == "appcache") return cache / id;
    // With XDG_DATA_HOME unset, home /home/u and identifier "app.x", this gives
    // /home/u/.local/share/app.x/logs.
    if (k == "applog") return data / id / "logs";
    if (k == "audio") return special(G_USER_DIRECTORY_MUSIC);
    if (k == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
    if (k == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
    if (k == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
    if (k == "picture") return special(G_USER_DIRECTORY_PICTURES);
    if (k == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    if (k == "template") return special(G_USER_DIRECTORY_TEMPLATES);
    if (k == "video") return special(G_USER_DIRECTORY_VIDEOS);
    if (k == "font") return data / "fonts";
    if (k == "runtime") {
        const char* r = g_getenv("XDG_RUNTIME_DIR");
        if (r && *r) return std::filesystem::path(r);
        return std::nullopt;
    }
    if (k == "exe" || k == "resource") {
        std::error_code ec;
        // The link leads to the running executable, and its folder is the answer. With ec, a
        // failed read gives nullopt instead of an exception.
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::nullopt;
        return exe.parent_path();
    }
    // An unknown key looks the same to the caller as a known directory that is not set.
    return std::nullopt;
}

}  // namespace velta::platform
