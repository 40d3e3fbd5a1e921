#pragma once
// The bodies of the bridge's remote methods, one function per method, each
// over the same command bodies and queries that serve the desktop's page.
// The dispatcher has already checked the name and the read-only gate; each
// body reads its parameters in order and the first bad one ends the call.

#include <string_view>
#include <utility>
#include <vector>

#include "commands/bridge/method_context.h"

namespace velta::commands::bridge_methods {

// Mailboxes, folders, pages and conversations.
json::Value bridge_account_item(const Account& account);
Task<BridgeReply> bridge_accounts(BridgeCall call);
Task<BridgeReply> bridge_folders(BridgeCall call);
Task<BridgeReply> bridge_emails(BridgeCall call);
Task<BridgeReply> bridge_thread(BridgeCall call);
Task<BridgeReply> bridge_thread_page(BridgeCall call);

// One message with its HTML made safe, and its attachments in pieces.
inline constexpr std::size_t kAttachmentPiece = 65536;
Task<BridgeReply> bridge_email(BridgeCall call);
Task<BridgeReply> bridge_attachment(BridgeCall call);

// Search, contacts, unread conversations, receipts.
Task<BridgeReply> bridge_search(BridgeCall call);
Task<BridgeReply> bridge_contacts(BridgeCall call);
Task<BridgeReply> bridge_unread_extras(BridgeCall call);
Task<BridgeReply> bridge_receipts(BridgeCall call);

// Reply drafts.
Task<BridgeReply> bridge_drafts(BridgeCall call);
Task<BridgeReply> bridge_draft_losses(BridgeCall call);
Task<BridgeReply> bridge_save_draft(BridgeCall call);
Task<BridgeReply> bridge_discard_draft(BridgeCall call);

// Sending and the answered or forwarded mark.
Task<BridgeReply> bridge_send(BridgeCall call);
Task<BridgeReply> bridge_send_forward(BridgeCall call);
Task<BridgeReply> bridge_replied(BridgeCall call);

// Actions on one message, and the blocked senders.
Task<BridgeReply> bridge_move(BridgeCall call);
Task<BridgeReply> bridge_archive_folder(BridgeCall call);
Task<BridgeReply> bridge_delete(BridgeCall call);
Task<BridgeReply> bridge_mark_read(BridgeCall call);
Task<BridgeReply> bridge_flag(BridgeCall call);
Task<BridgeReply> bridge_label(BridgeCall call);
Task<BridgeReply> bridge_category(BridgeCall call);
Task<BridgeReply> bridge_block(BridgeCall call);

// The synced preferences the bridge shows and takes.
enum class PrefCheck { Accepted, Refused, Unknown };
PrefCheck bridge_check_pref(std::string_view key, const json::Value& value);
Task<BridgeReply> bridge_prefs(BridgeCall call);
Task<BridgeReply> bridge_set_prefs(BridgeCall call);

// Reactions and invitations.
Task<BridgeReply> bridge_reactions(BridgeCall call);
Task<BridgeReply> bridge_react(BridgeCall call);
Task<BridgeReply> bridge_calendar_status(BridgeCall call);
Task<BridgeReply> bridge_calendar_respond(BridgeCall call);

// The 32 methods by name, in the dispatcher's table order; `write` marks
// those a read-only session may not call.
struct BridgeMethodEntry {
    std::string_view name;
    bool write;
    Task<BridgeReply> (*body)(BridgeCall);
};
const std::vector<BridgeMethodEntry>& bridge_method_entries();

}  // namespace velta::commands::bridge_methods
