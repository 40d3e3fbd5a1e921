#pragma once
// The grant table: the main window's capability resolved against the
// permission manifests. Built once, read-only afterwards.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/permissions/manifests.h"

namespace velta::platform {

struct GrantEntry {
    bool local = true;               // remote entries carry a URL pattern
    std::string remote_url_pattern;
    std::vector<std::string> windows;   // glob patterns over window labels
    std::vector<std::string> webviews;  // glob patterns over webview labels
    std::optional<std::uint64_t> scope_id;
};

struct Scope {
    std::vector<ScopeEntry> allow;
    std::vector<ScopeEntry> deny;
};

struct GrantTable {
    std::map<std::string, std::vector<GrantEntry>> allowed;  // "plugin:<name>|<command>"
    std::map<std::string, std::vector<GrantEntry>> denied;
    std::map<std::uint64_t, Scope> command_scopes;
    std::map<std::string, Scope> global_scopes;  // plugin name -> scope
    bool app_commands = false;
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::vector<std::string> permissions;  // "<manifest key>:<permission or set>"
};

// The one capability of the program, for the window "main".
Capability main_capability();

// Expands a reference ("fs:allow-download-read", "core:default") to the
// permissions it names, recursively, each once. Unknown names are an error.
Result<std::vector<const Permission*>> expand_permission(const PermissionManifests& manifests,
                                                         std::string_view reference);

// The manifest key's plugin name in command keys: "core:window" -> "window".
std::string plugin_name_of(std::string_view manifest_key);

Result<GrantTable> resolve_capability(const PermissionManifests& manifests, const Capability& capability);

}  // namespace velta::platform
