/*
 * Lists every bridge method with its body and whether it writes. The sixteen reading methods come
 * first, then the sixteen writing ones. Names and order match the table in
 * bridge_method_table.cpp, so a method added, renamed or moved here needs the same change there.
 */
#include "commands/bridge/bridge_methods.h"

namespace velta::commands::bridge_methods {

const std::vector<BridgeMethodEntry>& bridge_method_entries() {
    // Built on the first call; C++ guarantees that this happens once even when several threads
    // arrive together. The returned reference stays valid until the program's statics are
    // destroyed.
    static const std::vector<BridgeMethodEntry> entries = {
        {"accounts", false, &bridge_accounts},
        {"folders", false, &bridge_folders},
        {"emails", false, &bridge_emails},
        {"thread", false, &bridge_thread},
        {"threadPage", false, &bridge_thread_page},
        {"email", false, &bridge_email},
        {"attachment", false, &bridge_attachment},
        {"search", false, &bridge_search},
        {"unreadExtras", false, &bridge_unread_extras},
        {"receipts", false, &bridge_receipts},
        {"calendarStatus", false, &bridge_calendar_status},
        {"reactions", false, &bridge_reactions},
        {"contacts", false, &bridge_contacts},
        {"drafts", false, &bridge_drafts},
        {"draftLosses", false, &bridge_draft_losses},
        {"prefs", false, &bridge_prefs},
        {"send", true, &bridge_send},
        {"sendForward", true, &bridge_send_forward},
        {"replied", true, &bridge_replied},
        {"move", true, &bridge_move},
        {"archiveFolder", true, &bridge_archive_folder},
        {"delete", true, &bridge_delete},
        {"markRead", true, &bridge_mark_read},
        {"flag", true, &bridge_flag},
        {"label", true, &bridge_label},
        {"category", true, &bridge_category},
        {"block", true, &bridge_block},
        {"calendarRespond", true, &bridge_calendar_respond},
        {"react", true, &bridge_react},
        {"saveDraft", true, &bridge_save_draft},
        {"discardDraft", true, &bridge_discard_draft},
        {"setPrefs", true, &bridge_set_prefs},
    };
    return entries;
}

}  // namespace velta::commands::bridge_methods
