/*
 * Decides whether a call from a web view may run. classify_origin sorts the calling page into
 * local or remote, and check_call takes that origin with the call name and the window and webview
 * labels. It looks for a refusal among the table's denials first and then collects the matching
 * grants, using glob_match for the patterns. Nothing here keeps state: the result depends on the
 * arguments alone.
 */
#include "platform/permissions/gate.h"

namespace velta::platform {

namespace {

bool entry_matches(const GrantEntry& e, std::string_view window, std::string_view webview, const CallOrigin& origin) {
    if (e.local != origin.local) return false;
    if (!e.local && !glob_match(e.remote_url_pattern, origin.url)) return false;
    for (const auto& w : e.windows)
        if (glob_match(w, window)) return true;
    for (const auto& w : e.webviews)
        if (glob_match(w, webview)) return true;
    return false;
}

bool context_matches(const GrantEntry& e, const CallOrigin& origin) {
    if (e.local != origin.local) return false;
    return e.local || glob_match(e.remote_url_pattern, origin.url);
}

}  // namespace

bool glob_match(std::string_view p, std::string_view t) {
    // star and mark remember the latest "*" and the text position it stretches to. On a mismatch
    // the star takes one more character and matching resumes after it. Pattern "*.b" on "a.b.b"
    // first matches up to index 3, runs out of pattern, goes back with mark 2, then 3, and ends in
    // a match.
    std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
            ++pi;
            ++ti;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ti;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

CallOrigin classify_origin(std::string_view url, const std::vector<std::string>& own_schemes) {
    CallOrigin remote{false, std::string(url)};
    std::size_t sep = url.find("://");
    if (sep == std::string_view::npos) return remote;
    std::string_view scheme = url.substr(0, sep);
    std::string_view rest = url.substr(sep + 3);
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    for (const auto& own : own_schemes) {
        if (scheme == own && host == "localhost") return {true, std::string(url)};
        if ((scheme == "http" || scheme == "https") && host == own + ".localhost") return {true, std::string(url)};
    }
    return remote;
}

CallTarget parse_call_name(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (name.rfind(prefix, 0) != 0) return {false, {}, std::string(name)};
    std::string_view rest = name.substr(prefix.size());
    std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return {true, std::string(rest), {}};
    std::string_view command = rest.substr(bar + 1);
    command = command.substr(0, command.find('|'));
    return {true, std::string(rest.substr(0, bar)), std::string(command)};
}

std::string acl_refusal_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }
std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

GateDecision check_call(const GrantTable& table, std::string_view name, std::string_view window_label,
                        std::string_view webview_label, const CallOrigin& origin) {
    GateDecision d;
    d.target = parse_call_name(name);
    if (!d.target.is_plugin && origin.local && !table.app_commands) {
        d.allowed = true;
        return d;
    }
    // Lookup uses the full name, not the parsed target. "plugin:fs|read|x" parses to command
    // "read" but finds no key among those resolve_capability builds, so it is refused.
    std::string key(name);
    if (auto denied = table.denied.find(key); denied != table.denied.end()) {
        for (const auto& e : denied->second) {
            // A denial looks at the origin only, not at the window or webview labels, and wins
            // over any grant.
            if (context_matches(e, origin)) {
                d.refusal = acl_refusal_text(name);
                return d;
            }
        }
    }
    if (auto allowed = table.allowed.find(key); allowed != table.allowed.end()) {
        for (const auto& e : allowed->second)
            if (entry_matches(e, window_label, webview_label, origin)) d.entries.push_back(e);
    }
    d.allowed = !d.entries.empty();
    if (!d.allowed) d.refusal = acl_refusal_text(name);
    return d;
}

}  // namespace velta::platform
