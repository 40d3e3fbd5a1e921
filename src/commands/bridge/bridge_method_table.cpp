/*
 * Gives every method body the one handler shape and lists the handlers by name in a table fixed at
 * compile time. `bridge_adapted` takes the body as a template argument, so each row is a function
 * of its own and needs no captured state. On a call it builds the body's context from the
 * application, awaits the body and splits its reply into error or value. The array's size is set
 * from outside: a row too many does not compile, but a row too few leaves a last entry with an
 * empty name.
 */
#include "commands/bridge/bridge_method_table.h"

#include <array>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "bridge/bridge_methods.h"
#include "commands/bridge/method_bodies.h"
#include "sync/sync_notify.h"

namespace velta::commands {

namespace {

// A body over the running application: its mail environment, the
// session's attachment slot, its events and the settings-sync wake-up.
template <Task<bridge_methods::BridgeReply> (*Body)(bridge_methods::MethodCall)>
Task<bridge::BridgeResult<json::Value>> bridge_adapted(BridgeCall& call) {
    app::AppState* state = call.app.state();
    // The mail environment is built from the state, so without it the body is not started and the
    // caller gets an error reply.
    if (!state) co_return bridge::bridge_failed_text("état de l'application absent");
    MailEnv env = mail_env(call.app, *state);
    // Copies `emit` out of `env`, so it has to stand before the next line, which moves `env` away.
    bridge_methods::BridgeSignals signals{env.emit, [] { sync::notify_sync_task(); }};
    // The cache is passed as a bare pointer and stays owned by `call`. As `call` is itself a
    // reference, the caller must keep it alive until this coroutine has finished.
    bridge_methods::MethodCall body{std::move(env), call.params, call.cache.get(), std::move(signals)};
    auto running = Body(std::move(body));
    auto reply = co_await std::move(running);
    // The error is tested first; what remains is taken as the JSON value, and `std::get` would
    // throw if the reply held something else.
    if (auto* e = std::get_if<bridge::BridgeError>(&reply)) co_return std::move(*e);
    co_return std::move(std::get<json::Value>(reply));
}

// Same order as bridge::bridge_method_names(); the dispatcher test holds it.
constexpr std::array<BridgeMethodEntry, bridge::kBridgeMethodCount> kBridgeMethodTable{{
    // Mailbox and folders.
    {"accounts", &bridge_adapted<&bridge_methods::bridge_accounts>},
    {"folders", &bridge_adapted<&bridge_methods::bridge_folders>},
    {"emails", &bridge_adapted<&bridge_methods::bridge_emails>},
    {"thread", &bridge_adapted<&bridge_methods::bridge_thread>},
    {"threadPage", &bridge_adapted<&bridge_methods::bridge_thread_page>},
    // Messages and attachments.
    {"email", &bridge_adapted<&bridge_methods::bridge_email>},
    {"attachment", &bridge_adapted<&bridge_methods::bridge_attachment>},
    // Search, unread extras, receipts.
    {"search", &bridge_adapted<&bridge_methods::bridge_search>},
    {"unreadExtras", &bridge_adapted<&bridge_methods::bridge_unread_extras>},
    {"receipts", &bridge_adapted<&bridge_methods::bridge_receipts>},
    // Reactions and invitations.
    {"calendarStatus", &bridge_adapted<&bridge_methods::bridge_calendar_status>},
    {"reactions", &bridge_adapted<&bridge_methods::bridge_reactions>},
    // Contacts, drafts, preferences.
    {"contacts", &bridge_adapted<&bridge_methods::bridge_contacts>},
    {"drafts", &bridge_adapted<&bridge_methods::bridge_drafts>},
    {"draftLosses", &bridge_adapted<&bridge_methods::bridge_draft_losses>},
    {"prefs", &bridge_adapted<&bridge_methods::bridge_prefs>},
    // Sending.
    {"send", &bridge_adapted<&bridge_methods::bridge_send>},
    {"sendForward", &bridge_adapted<&bridge_methods::bridge_send_forward>},
    {"replied", &bridge_adapted<&bridge_methods::bridge_replied>},
    // Mailbox actions.
    {"move", &bridge_adapted<&bridge_methods::bridge_move>},
    {"archiveFolder", &bridge_adapted<&bridge_methods::bridge_archive_folder>},
    {"delete", &bridge_adapted<&bridge_methods::bridge_delete>},
    {"markRead", &bridge_adapted<&bridge_methods::bridge_mark_read>},
    {"flag", &bridge_adapted<&bridge_methods::bridge_flag>},
    {"label", &bridge_adapted<&bridge_methods::bridge_label>},
    {"category", &bridge_adapted<&bridge_methods::bridge_category>},
    {"block", &bridge_adapted<&bridge_methods::bridge_block>},
    {"calendarRespond", &bridge_adapted<&bridge_methods::bridge_calendar_respond>},
    {"react", &bridge_adapted<&bridge_methods::bridge_react>},
    {"saveDraft", &bridge_adapted<&bridge_methods::bridge_save_draft>},
    {"discardDraft", &bridge_adapted<&bridge_methods::bridge_discard_draft>},
    {"setPrefs", &bridge_adapted<&bridge_methods::bridge_set_prefs>},
}};

}  // namespace

// The span points at the table's static storage, so no rows are copied and a caller may keep it.
std::span<const BridgeMethodEntry> bridge_method_table() { return kBridgeMethodTable; }

}  // namespace velta::commands
