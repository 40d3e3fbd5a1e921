#pragma once
// Permission manifests: for each plugin and core module, the named permissions a
// capability may grant, which commands each allows or denies and which scope
// entries it adds. Fixed when the program is built.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velta::platform {

// One scope object of the form {"<key>": "<value>"} ("path" for fs, "url" for opener).
struct ScopeEntry {
    std::string key;
    std::string value;
    bool operator==(const ScopeEntry&) const = default;
};

struct Permission {
    std::string identifier;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::vector<ScopeEntry>> scope_allow;
    std::optional<std::vector<ScopeEntry>> scope_deny;
};

struct PermissionSet {
    std::string identifier;
    std::vector<std::string> permissions;  // same manifest, or "key:identifier" of another
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> sets;
};

// Plugin key ("core:window", "fs", ...) -> manifest.
using PermissionManifests = std::map<std::string, PermissionManifest>;

const PermissionManifests& permission_manifests();

// The base-directory keys of the file-system scopes and their variables.
struct BaseDirectory {
    const char* key;
    const char* variable;
};
const std::vector<BaseDirectory>& fs_base_directories();

}  // namespace velta::platform
