#pragma once
// The permission gate in front of every call from a web view.

#include <string>
#include <string_view>
#include <vector>

#include "platform/permissions/grants.h"

namespace velta::platform {

// Where a call comes from: local when the calling page is one of the
// application's own, remote (with its URL) otherwise.
struct CallOrigin {
    bool local = true;
    std::string url;
};

// The application's own pages: "<scheme>://localhost/..." for a registered
// scheme, or "http(s)://<scheme>.localhost/...".
CallOrigin classify_origin(std::string_view page_url, const std::vector<std::string>& own_schemes);

struct CallTarget {
    bool is_plugin = false;
    std::string plugin;   // plugin calls: the name between "plugin:" and "|"
    std::string command;  // plugin calls: the name after "|"; own calls: the full name
};

CallTarget parse_call_name(std::string_view name);

struct GateDecision {
    bool allowed = false;
    CallTarget target;
    std::vector<GrantEntry> entries;  // the matching grant entries (plugin calls)
    std::string refusal;              // "Command <name> not allowed by ACL"
};

std::string acl_refusal_text(std::string_view name);
std::string not_found_text(std::string_view command);

// Simple glob: "*" any run of characters, "?" one character.
bool glob_match(std::string_view pattern, std::string_view text);

GateDecision check_call(const GrantTable& table, std::string_view name, std::string_view window_label,
                        std::string_view webview_label, const CallOrigin& origin);

}  // namespace velta::platform
