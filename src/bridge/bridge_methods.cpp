/*
 * Answers what a method name is from fixed tables, by linear search and without allocating. The
 * position found in the first table is the index callers use, and the read-only gate consults a
 * separate list of the writing names.
 */
#include "bridge/bridge_methods.h"

#include <array>

namespace velta::bridge {

namespace {

using K = BridgeMethodKind;

// The order is part of the contract: "accounts" is 0 and "send", the first write, is 16. Inserting
// a row shifts the index of those after it, so the handler table has to move along.
constexpr std::array<BridgeMethodName, kBridgeMethodCount> kMethodNames{{
    {"accounts", K::Read},       {"folders", K::Read},       {"emails", K::Read},
    {"thread", K::Read},         {"threadPage", K::Read},    {"email", K::Read},
    {"attachment", K::Read},     {"search", K::Read},        {"unreadExtras", K::Read},
    {"receipts", K::Read},       {"calendarStatus", K::Read}, {"reactions", K::Read},
    {"contacts", K::Read},       {"drafts", K::Read},        {"draftLosses", K::Read},
    {"prefs", K::Read},          {"send", K::Write},         {"sendForward", K::Write},
    {"replied", K::Write},       {"move", K::Write},         {"archiveFolder", K::Write},
    {"delete", K::Write},        {"markRead", K::Write},     {"flag", K::Write},
    {"label", K::Write},         {"category", K::Write},     {"block", K::Write},
    {"calendarRespond", K::Write}, {"react", K::Write},      {"saveDraft", K::Write},
    {"discardDraft", K::Write},  {"setPrefs", K::Write},
}};

// Repeats the names marked Write above, in its own order. A new write method belongs in both
// tables; left out here, it would pass the read-only gate.
constexpr std::array<std::string_view, 16> kWriteMethods{
    "send",  "sendForward", "move",  "archiveFolder",   "delete", "markRead",  "flag",         "replied",
    "category", "label",    "block", "calendarRespond", "react",  "saveDraft", "discardDraft", "setPrefs",
};

// Lengths of "send" and "calendarRespond". A method name outside this range would be turned away
// by bridge_method_index before the search.
constexpr std::size_t kShortestName = 4;
constexpr std::size_t kLongestName = 15;

}  // namespace

std::span<const BridgeMethodName> bridge_method_names() { return kMethodNames; }

std::span<const std::string_view> bridge_write_methods() { return kWriteMethods; }

// False also covers unknown names, so it does not prove that a name is a read method.
bool bridge_is_write_method(std::string_view name) {
    for (std::string_view w : kWriteMethods)
        if (w == name) return true;
    return false;
}

std::optional<std::size_t> bridge_method_index(std::string_view name) {
    if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
    for (std::size_t i = 0; i < kMethodNames.size(); ++i)
        if (kMethodNames[i].name == name) return i;
    return std::nullopt;
}

}  // namespace velta::bridge
