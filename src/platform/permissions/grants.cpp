/*
 * Turns a capability's permission references into the table that check_call reads. Each reference
 * is split into manifest key and identifier, expanded through nested sets down to single
 * permissions, and those are written as command keys or as scope entries of the plugin. An unknown
 * name or too deep a nesting stops the whole resolution with an error, so no partial table comes
 * out.
 */
#include "platform/permissions/grants.h"

#include <algorithm>
#include <set>

namespace velta::platform {

namespace {

// The manifest key travels with the permission because a set can lead into another manifest, and
// the command key needs the plugin the permission really belongs to.
struct Expanded {
    std::string manifest_key;
    const Permission* permission;
};

Result<Unit> expand_into(const PermissionManifests& manifests, std::string_view manifest_key, std::string_view id,
                         std::vector<Expanded>& out, std::set<std::string>& seen, int depth) {
    // Sets are not recorded in seen, so this limit is also what ends a set that contains itself.
    if (depth > 16) return AppError::invalid(fmt::format("permission set nesting too deep at {}:{}", manifest_key, id));
    auto mit = manifests.find(std::string(manifest_key));
    if (mit == manifests.end()) return AppError::invalid(fmt::format("unknown permission manifest {}", manifest_key));
    const PermissionManifest& m = mit->second;
    const PermissionSet* set = nullptr;
    if (id == "default" && m.default_set) {
        set = &*m.default_set;
    } else if (auto p = m.permissions.find(std::string(id)); p != m.permissions.end()) {
        if (seen.insert(std::string(manifest_key) + ":" + std::string(id)).second)
            out.push_back({std::string(manifest_key), &p->second});
        return ok();
    } else if (auto s = m.sets.find(std::string(id)); s != m.sets.end()) {
        set = &s->second;
    }
    if (!set) return AppError::invalid(fmt::format("unknown permission {}:{}", manifest_key, id));
    for (const auto& member : set->permissions) {
        // Manifest keys can hold colons themselves, so the last one separates:
        // "core:window:default" is "default" in "core:window". A member without a colon stays in
        // the current manifest.
        std::size_t colon = member.rfind(':');
        if (colon == std::string::npos) {
            VELTA_TRY(expand_into(manifests, manifest_key, member, out, seen, depth + 1));
        } else {
            VELTA_TRY(expand_into(manifests, std::string_view(member).substr(0, colon),
                                  std::string_view(member).substr(colon + 1), out, seen, depth + 1));
        }
    }
    return ok();
}

Result<std::vector<Expanded>> expand(const PermissionManifests& manifests, std::string_view reference) {
    std::size_t colon = reference.rfind(':');
    if (colon == std::string_view::npos)
        return AppError::invalid(fmt::format("permission {} names no manifest", reference));
    std::vector<Expanded> out;
    std::set<std::string> seen;
    VELTA_TRY(expand_into(manifests, reference.substr(0, colon), reference.substr(colon + 1), out, seen, 0));
    return out;
}

}  // namespace

Capability main_capability() {
    return {"main-capability",
            {"main"},
            {},
            {"core:default", "core:event:default", "core:path:default", "core:window:default", "dialog:default",
             "fs:default", "fs:allow-write-file", "notification:default", "opener:allow-open-url",
             "opener:allow-default-urls", "zav:default"}};
}

std::string plugin_name_of(std::string_view manifest_key) {
    if (manifest_key.rfind("core:", 0) == 0) manifest_key.remove_prefix(5);
    return std::string(manifest_key);
}

Result<std::vector<const Permission*>> expand_permission(const PermissionManifests& manifests,
                                                         std::string_view reference) {
    VELTA_ASSIGN_OR_RETURN(auto expanded, expand(manifests, reference));
    std::vector<const Permission*> out;
    // These pointers lead into manifests, which must outlive the returned list.
    for (const auto& e : expanded) out.push_back(e.permission);
    return out;
}

Result<GrantTable> resolve_capability(const PermissionManifests& manifests, const Capability& capability) {
    GrantTable table;
    GrantEntry entry;
    entry.local = true;
    entry.windows = capability.windows;
    entry.webviews = capability.webviews;
    for (const auto& reference : capability.permissions) {
        // Duplicates are dropped within one reference only. "core:default" already reaches
        // "core:event:default", so naming both, as main_capability does, puts two equal entries
        // under "plugin:event|listen".
        VELTA_ASSIGN_OR_RETURN(auto expanded, expand(manifests, reference));
        for (const auto& [key, p] : expanded) {
            std::string plugin = plugin_name_of(key);
            // "close" in "core:window" becomes "plugin:window|close", the spelling check_call
            // looks up.
            for (const auto& c : p->allowed_commands) table.allowed["plugin:" + plugin + "|" + c].push_back(entry);
            for (const auto& c : p->denied_commands) table.denied["plugin:" + plugin + "|" + c].push_back(entry);
            // A permission without commands is a pure scope and counts for the whole plugin.
            if (p->allowed_commands.empty() && p->denied_commands.empty()) {
                Scope& global = table.global_scopes[plugin];
                if (p->scope_allow) global.allow.insert(global.allow.end(), p->scope_allow->begin(), p->scope_allow->end());
                if (p->scope_deny) global.deny.insert(global.deny.end(), p->scope_deny->begin(), p->scope_deny->end());
            }
        }
    }
    return table;
}

}  // namespace velta::platform
