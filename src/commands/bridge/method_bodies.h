#pragma once
// The bodies of the bridge's remote methods, one function per method, each
// over the same command bodies and queries that serve the desktop's page.
// The dispatcher has already checked the name and the read-only gate; each
// body reads its parameters in order and the first bad one ends the call.

#include <string_view>
#include <utility>

#include "commands/bridge/method_context.h"

namespace velta::commands::bridge_methods {

// Mailboxes, folders, pages and conversations.
json::Value bridge_account_item(const Account& account);
Task<BridgeReply> bridge_accounts(MethodCall call);
Task<BridgeReply> bridge_folders(MethodCall call);
Task<BridgeReply> bridge_emails(MethodCall call);
Task<BridgeReply> bridge_thread(MethodCall call);
Task<BridgeReply> bridge_thread_page(MethodCall call);

// One message with its HTML made safe, and its attachments in pieces.
inline constexpr std::size_t kAttachmentPiece = 65536;
Task<BridgeReply> bridge_email(MethodCall call);
Task<BridgeReply> bridge_attachment(MethodCall call);

// Search, contacts, unread conversations, receipts.
Task<BridgeReply> bridge_search(MethodCall call);
Task<BridgeReply> bridge_contacts(MethodCall call);
Task<BridgeReply> bridge_unread_extras(MethodCall call);
Task<BridgeReply> bridge_receipts(MethodCall call);

// Reply drafts.
Task<BridgeReply> bridge_drafts(MethodCall call);
Task<BridgeReply> bridge_draft_losses(MethodCall call);
Task<BridgeReply> bridge_save_draft(MethodCall call);
Task<BridgeReply> bridge_discard_draft(MethodCall call);

// Sending and the answered or forwarded mark.
Task<BridgeReply> bridge_send(MethodCall call);
Task<BridgeReply> bridge_send_forward(MethodCall call);
Task<BridgeReply> bridge_replied(MethodCall call);

// Actions on one message, and the blocked senders.
Task<BridgeReply> bridge_move(MethodCall call);
Task<BridgeReply> bridge_archive_folder(MethodCall call);
Task<BridgeReply> bridge_delete(MethodCall call);
Task<BridgeReply> bridge_mark_read(MethodCall call);
Task<BridgeReply> bridge_flag(MethodCall call);
Task<BridgeReply> bridge_label(MethodCall call);
Task<BridgeReply> bridge_category(MethodCall call);
Task<BridgeReply> bridge_block(MethodCall call);

// The synced preferences the bridge shows and takes.
enum class PrefCheck { Accepted, Refused, Unknown };
PrefCheck bridge_check_pref(std::string_view key, const json::Value& value);
Task<BridgeReply> bridge_prefs(MethodCall call);
Task<BridgeReply> bridge_set_prefs(MethodCall call);

// Reactions and invitations.
Task<BridgeReply> bridge_reactions(MethodCall call);
Task<BridgeReply> bridge_react(MethodCall call);
Task<BridgeReply> bridge_calendar_status(MethodCall call);
Task<BridgeReply> bridge_calendar_respond(MethodCall call);

}  // namespace velta::commands::bridge_methods
