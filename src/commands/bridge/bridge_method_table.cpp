#include "commands/bridge/bridge_method_table.h"

#include <array>

#include "bridge/bridge_methods.h"

namespace velta::commands {

Task<bridge::BridgeResult<json::Value>> bridge_method_not_available(BridgeCall&) {
    co_return bridge::bridge_failed_text("not_available");
}

namespace {

// Same order as bridge::bridge_method_names(); the dispatcher test holds it.
constexpr std::array<BridgeMethodEntry, bridge::kBridgeMethodCount> kBridgeMethodTable{{
    // Mailbox and folders.
    {"accounts", &bridge_method_not_available},
    {"folders", &bridge_method_not_available},
    {"emails", &bridge_method_not_available},
    {"thread", &bridge_method_not_available},
    {"threadPage", &bridge_method_not_available},
    // Messages and attachments.
    {"email", &bridge_method_not_available},
    {"attachment", &bridge_method_not_available},
    // Search, unread extras, receipts.
    {"search", &bridge_method_not_available},
    {"unreadExtras", &bridge_method_not_available},
    {"receipts", &bridge_method_not_available},
    // Reactions and invitations.
    {"calendarStatus", &bridge_method_not_available},
    {"reactions", &bridge_method_not_available},
    // Contacts, drafts, preferences.
    {"contacts", &bridge_method_not_available},
    {"drafts", &bridge_method_not_available},
    {"draftLosses", &bridge_method_not_available},
    {"prefs", &bridge_method_not_available},
    // Sending.
    {"send", &bridge_method_not_available},
    {"sendForward", &bridge_method_not_available},
    {"replied", &bridge_method_not_available},
    // Mailbox actions.
    {"move", &bridge_method_not_available},
    {"archiveFolder", &bridge_method_not_available},
    {"delete", &bridge_method_not_available},
    {"markRead", &bridge_method_not_available},
    {"flag", &bridge_method_not_available},
    {"label", &bridge_method_not_available},
    {"category", &bridge_method_not_available},
    {"block", &bridge_method_not_available},
    {"calendarRespond", &bridge_method_not_available},
    {"react", &bridge_method_not_available},
    {"saveDraft", &bridge_method_not_available},
    {"discardDraft", &bridge_method_not_available},
    {"setPrefs", &bridge_method_not_available},
}};

}  // namespace

std::span<const BridgeMethodEntry> bridge_method_table() { return kBridgeMethodTable; }

}  // namespace velta::commands
