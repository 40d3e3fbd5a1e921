/*
 * Holds the fixed list of commands and finds one by its exact name. The table, the checks on its
 * names and an index by name length are all worked out by the compiler, so nothing has to be set
 * up at run time and a bad name stops the build. A lookup uses the length of the requested name to
 * pick a small group of entries, then compares bytes within that group until one matches. The
 * result points at the table entry itself, whose kind and handler pointers tell the caller how to
 * run the command. All of this data is constant, so lookups share no changing state.
 */
#include "commands/command_table.h"

#include <array>
#include <cstring>

#include "commands/account_commands.h"
#include "commands/api_settings_commands.h"
#include "commands/api_status_commands.h"
#include "commands/app_commands.h"
#include "commands/avatar_commands.h"
#include "commands/autocrypt_commands.h"
#include "commands/bridge_commands.h"
#include "commands/cache_commands.h"
#include "commands/bridge/bridge_host_connect.h"
#include "commands/bridge/bridge_service_commands.h"
#include "commands/carddav_commands.h"
#include "commands/connection_test.h"
#include "commands/contacts_commands.h"
#include "commands/conversation_commands.h"
#include "commands/decryption_commands.h"
#include "commands/dispatcher_commands.h"
#include "commands/email_archive_commands.h"
#include "commands/email_category_commands.h"
#include "commands/email_fetch_commands.h"
#include "commands/email_flag_commands.h"
#include "commands/email_folder_commands.h"
#include "commands/email_lookup_commands.h"
#include "commands/email_page_commands.h"
#include "commands/email_removal_commands.h"
#include "commands/email_send_commands.h"
#include "commands/email_sweep_commands.h"
#include "commands/extras_commands.h"
#include "commands/gmail_category_commands.h"
#include "commands/link_commands.h"
#include "commands/list_commands.h"
#include "commands/message_source_commands.h"
#include "commands/newsletter_commands.h"
#include "commands/oauth_login.h"
#include "commands/receipt_commands.h"
#include "commands/remote_images_commands.h"
#include "commands/reply_draft_commands.h"
#include "commands/restore_commands.h"
#include "commands/search_commands.h"
#include "commands/signature_commands.h"
#include "commands/smime_commands.h"
#include "commands/veltatransfer/identity_commands.h"
#include "commands/veltatransfer/key_directory_commands.h"
#include "commands/veltatransfer/key_transfer_commands.h"
#include "commands/veltatransfer/data_export_commands.h"
#include "commands/veltatransfer/directory_session_commands.h"
#include "commands/veltatransfer/directory_signup_commands.h"
#include "commands/watch_commands.h"
#include "commands/prefs_commands.h"
#include "commands/sync/key_backup_commands.h"
#include "commands/sync/sync_commands.h"

namespace velta::commands {

namespace {

// The string is the name a lookup matches; the C++ function behind it may be called something
// else, as with "set_ui_language" and set_ui_language_command. Renaming a function therefore
// leaves callers alone, while changing a string does not. The helper chosen must fit the handler's
// signature: sync_command takes a function returning void and async_command one returning
// Task<void>, so a mix-up fails to compile. Position has no effect on which entry is found,
// because names are unique, and the groups below serve only the reader.
constexpr CommandEntry kCommands[] = {
    // Answered by the dispatcher itself.
    sync_command("oauth_providers_available", &oauth_providers_available),
    sync_command("open_sync_notification_settings", &open_sync_notification_settings),
    sync_command("mailbox_download_running", &mailbox_download_running),
    // Application commands.
    sync_command("watchers_nudge", &watchers_nudge),
    sync_command("live_watch_stop", &live_watch_stop),
    sync_command("accounts_needing_reauth", &accounts_needing_reauth),
    sync_command("set_diagnostics", &set_diagnostics),
    sync_command("get_diagnostics", &get_diagnostics),
    sync_command("set_ui_language", &set_ui_language_command),
    sync_command("startup_status", &startup_status),
    sync_command("mailbox_cache_counts", &mailbox_cache_counts),
    sync_command("cancel_mailbox_download", &cancel_mailbox_download),
    sync_command("set_avatars_enabled", &set_avatars_enabled),
    sync_command("get_avatars_enabled", &get_avatars_enabled),
    sync_command("set_realtime_push", &set_realtime_push),
    sync_command("get_realtime_push", &get_realtime_push),
    sync_command("take_pending_open", &take_pending_open),
    sync_command("bridge_host_clear", &bridge_host_clear),
    sync_command("bridge_host_info", &bridge_host_info),
    sync_command("bridge_host_revoke", &bridge_host_revoke),
    sync_command("bridge_host_refuse", &bridge_host_refuse),
    sync_command("bridge_host_accept", &bridge_host_accept),
    // The bridge host's connection and the maker's bridge endpoints.
    async_command("bridge_host_connect", &bridge_host_connect),
    async_command("bridge_resolve", &bridge_resolve),
    async_command("bridge_ticket", &bridge_ticket),
    async_command("bridge_endpoint", &bridge_endpoint),
    // Accounts.
    async_command("get_accounts", &get_accounts),
    // S/MIME identities.
    async_command("smime_import", &smime_import),
    async_command("smime_certificates", &smime_certificates),
    async_command("smime_delete", &smime_delete),
    // Transfer identities.
    async_command("list_vltr_identities", &list_vltr_identities),
    async_command("generate_vltr_identity", &generate_vltr_identity),
    async_command("delete_vltr_identity", &delete_vltr_identity),
    async_command("export_vltr_bundle", &export_vltr_bundle),
    async_command("publish_identity", &publish_identity),
    async_command("lookup_recipient", &lookup_recipient),
    async_command("get_account_key", &get_account_key),
    async_command("start_key_transfer", &start_key_transfer),
    async_command("list_pending_transfers", &list_pending_transfers),
    async_command("send_key_transfer", &send_key_transfer),
    // The directory account.
    async_command("set_directory_url", &set_directory_url),
    async_command("get_directory_status", &get_directory_status),
    async_command("directory_signup", &directory_signup),
    async_command("directory_verify", &directory_verify),
    async_command("directory_resend_code", &directory_resend_code),
    async_command("directory_login", &directory_login),
    async_command("directory_logout", &directory_logout),
    async_command("directory_delete_account", &directory_delete_account),
    async_command("directory_me", &directory_me),
    async_command("directory_add_address", &directory_add_address),
    async_command("directory_change_password", &directory_change_password),
    async_command("export_my_data", &export_my_data),
    async_command("key_backup_enable", &key_backup_enable),
    async_command("key_backup_status", &key_backup_status),
    async_command("sync_now", &sync_now),
    async_command("set_sync_enabled", &set_sync_enabled),
    async_command("sync_status", &sync_status),
    // Preferences.
    sync_command("get_prefs", &sync::get_prefs),
    sync_command("get_local_prefs", &sync::get_local_prefs),
    sync_command("set_prefs", &sync::set_prefs),
    async_command("save_account", &save_account),
    async_command("save_oauth_account", &save_oauth_account),
    async_command("reconnect_oauth_account", &reconnect_oauth_account),
    async_command("set_display_name", &set_display_name),
    async_command("set_pop3_options", &set_pop3_options),
    async_command("delete_account", &delete_account),
    async_command("discover_server", &discover_server),
    // The mail API's settings.
    async_command("get_api_settings", &get_api_settings),
    async_command("set_api_settings", &set_api_settings),
    // Links in mail judged by the mail API.
    async_command("resolve_link", &resolve_link),
    async_command("link_rules", &link_rules),
    // Correspondents' pictures.
    async_command("avatars", &avatars),
    async_command("api_status", &api_status),
    async_command("api_access_refresh", &api_access_refresh),
    async_command("cache_remote_images", &cache_remote_images),
    async_command("evict_image_cache", &evict_image_cache),
    async_command("clear_image_cache", &clear_image_cache),
    async_command("image_cache_stats", &image_cache_stats),
    async_command("image_cache_size", &image_cache_size),
    async_command("cache_stats", &cache_stats),
    async_command("clear_email_cache", &clear_email_cache),
    async_command("clear_all_caches", &clear_all_caches),
    async_command("cache_integrity", &cache_integrity),
    async_command("test_connection", &test_connection),
    // OpenPGP.
    async_command("import_autocrypt_key", &import_autocrypt_key),
    // Encrypted mail: coverage while writing, decryption on opening.
    async_command("encryption_coverage", &encryption_coverage),
    async_command("decrypt_smime_mail", &decrypt_smime_mail),
    async_command("decrypt_openpgp_mail", &decrypt_openpgp_mail),
    // Mail commands.
    async_command("move_email", &move_email),
    async_command("delete_email", &delete_email),
    async_command("mark_read", &mark_read),
    async_command("mark_flagged", &mark_flagged),
    async_command("mark_replied", &mark_replied),
    async_command("ensure_archive_folder", &ensure_archive_folder),
    async_command("search_emails", &search_emails),
    async_command("read_receipts", &read_receipts),
    async_command("set_email_label", &set_email_label),
    async_command("set_email_category", &set_email_category),
    async_command("send_email", &send_email),
    async_command("sweep_blocked", &sweep_blocked),
    async_command("fetch_email", &fetch_email),
    // Background mail work: the offline download and the live watch.
    async_command("start_mailbox_download", &start_mailbox_download),
    async_command("live_watch_start", &live_watch_start),
    async_command("fetch_folders", &fetch_folders),
    async_command("cached_folders", &cached_folders),
    async_command("cached_emails", &cached_emails),
    async_command("fetch_emails", &fetch_emails),
    // Signatures and reply drafts.
    async_command("list_signatures", &list_signatures),
    async_command("get_default_signature", &get_default_signature),
    async_command("save_signature", &save_signature),
    async_command("delete_signature", &delete_signature),
    async_command("set_default_signature", &set_default_signature),
    async_command("save_reply_draft", &save_reply_draft),
    async_command("discard_reply_draft", &discard_reply_draft),
    async_command("foreign_draft_losses", &foreign_draft_losses),
    async_command("reply_drafts", &reply_drafts),
    // OAuth sign-in.
    async_command("oauth_login", &oauth_login),
    // Read receipts and delivery notifications.
    async_command("smtp_supports_dsn", &smtp_supports_dsn_command),
    async_command("answer_read_receipt", &answer_read_receipt),
    // Address book and CardDAV sources.
    async_command("contacts_all", &contacts_all),
    async_command("contacts_search", &contacts_search),
    async_command("contacts_search_shareable", &contacts_search_shareable),
    async_command("contacts_hide", &contacts_hide),
    async_command("contacts_refresh", &contacts_refresh),
    async_command("contacts_import_phone", &contacts_import_phone),
    async_command("lists_all", &lists_all),
    async_command("list_subscribers", &list_subscribers),
    async_command("subscriber_add", &subscriber_add),
    async_command("subscriber_unsubscribe", &subscriber_unsubscribe),
    async_command("subscriber_erase", &subscriber_erase),
    async_command("list_import", &list_import),
    async_command("list_export_csv", &list_export_csv),
    async_command("newsletter_domain_check", &newsletter_domain_check),
    async_command("newsletter_start", &newsletter_start),
    async_command("newsletter_jobs", &newsletter_jobs),
    async_command("newsletter_pause", &newsletter_pause),
    async_command("newsletter_resume", &newsletter_resume),
    async_command("newsletter_cancel", &newsletter_cancel),
    async_command("carddav_add", &carddav_add),
    async_command("carddav_remove", &carddav_remove),
    async_command("carddav_sources", &carddav_sources),
    async_command("carddav_sync", &carddav_sync),
    // Conversations and message extras.
    async_command("thread_heads", &thread_heads),
    async_command("thread_page", &thread_page),
    async_command("thread_messages", &thread_messages),
    async_command("unread_thread_extras", &unread_thread_extras),
    async_command("conversation_audit", &conversation_audit),
    async_command("fetch_attachment", &fetch_attachment),
    async_command("reverify_email", &reverify_email),
    async_command("restore_email", &restore_email),
    async_command("send_reaction", &send_reaction),
    async_command("message_reactions", &message_reactions),
    async_command("calendar_respond", &calendar_respond),
    async_command("calendar_status", &calendar_status),
    async_command("compare_categories_with_gmail", &compare_categories_with_gmail),
    // Search and smart categories.
    async_command("reindex_search", &reindex_search),
    async_command("preview_category_rule", &preview_category_rule),
    async_command("apply_category_rules", &apply_category_rules),
    async_command("smart_categories_status", &smart_categories_status),
    async_command("set_smart_categories", &set_smart_categories),
    async_command("resort_cached_mails", &resort_cached_mails),
};

// Taken from the array itself, so a new line in the table resizes the index and extends the checks
// without another edit.
constexpr std::size_t kCount = std::size(kCommands);

// Comparing string views checks length and content and can run during compilation, which
// table_is_sound needs; std::memcmp, used for the lookup at run time, can't be called in a
// constant expression.
constexpr bool same(std::string_view a, std::string_view b) { return a == b; }

// Every name snake_case ASCII within the length bounds, and no two alike.
constexpr bool table_is_sound() {
    for (std::size_t i = 0; i < kCount; ++i) {
        const auto n = kCommands[i].name;
        // Both bounds are inclusive and both are in use: "avatars" has 7 bytes and
        // "open_sync_notification_settings" has 31. A longer name needs a higher kMaxCommandName,
        // which also widens the arrays in LengthIndex.
        if (n.size() < kMinCommandName || n.size() > kMaxCommandName) return false;
        // Works on bytes, so an upper-case letter, a hyphen, a space or any byte of a non-ASCII
        // character fails the check, whether char is signed or not.
        for (char c : n)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
        // Starting at i + 1 compares each pair once and keeps a name from being compared with
        // itself. The work grows with the square of the table, but it is spent while compiling.
        for (std::size_t j = i + 1; j < kCount; ++j)
            if (same(n, kCommands[j].name)) return false;
    }
    return true;
}
// Must hold before build_index runs, since that function uses each name's length as an array
// position without checking it. Uniqueness also means find_command can stop at its first match.
// The numbers in the message are plain text and don't follow kMinCommandName and kMaxCommandName
// when those change.
static_assert(table_is_sound(), "command names: 7 to 31 bytes of [a-z0-9_], and unique");

// The entries grouped by name length, so a name is compared only with the
// names of its own length.
struct LengthIndex {
    // Positions in kCommands, not copies of entries, arranged by name length and in table order
    // within one length. Sixteen bits are enough while the table has no more than 65,536 entries.
    std::array<std::uint16_t, kCount> order{};
    // Names of length n occupy the slots of order from start[n] up to, but not including, start[n
    // + 1]. The size is the longest length plus two because that length, 31, also needs an end
    // mark: start[32], which equals kCount.
    std::array<std::uint16_t, kMaxCommandName + 2> start{};
};

// A counting sort in three passes: count the names of each length, turn the counts into starting
// slots, then place each entry's position in its group.
constexpr LengthIndex build_index() {
    LengthIndex ix;
    std::array<std::uint16_t, kMaxCommandName + 2> count{};
    // The length is a valid position here because table_is_sound has already limited it to 31, and
    // count has slots 0 to 32.
    for (const auto& e : kCommands) ++count[e.name.size()];
    std::uint16_t at = 0;
    // Each start is the number of names shorter than len. No name is shorter than 7 bytes, so
    // start[7] is 0; "avatars" is the only one of 7 bytes, so start[8] is 1; "sync_now" is the
    // only one of 8, so start[9] is 2. The last round, at 32, adds nothing and only writes the end
    // mark.
    for (std::size_t len = 0; len <= kMaxCommandName + 1; ++len) {
        ix.start[len] = at;
        if (len <= kMaxCommandName) at = static_cast<std::uint16_t>(at + count[len]);
    }
    // A separate copy to advance while placing entries; moving start itself would lose the group
    // boundaries that find_command reads.
    std::array<std::uint16_t, kMaxCommandName + 2> fill = ix.start;
    // Each placement moves its group's next free slot on by one. The first entry,
    // "oauth_providers_available", has 25 bytes, so its position 0 goes to slot start[25];
    // "directory_change_password", also 25 bytes, lands in a later slot of the same group.
    for (std::size_t i = 0; i < kCount; ++i) ix.order[fill[kCommands[i].name.size()]++] = static_cast<std::uint16_t>(i);
    return ix;
}

// Being constexpr, this is computed by the compiler and can't be out of step with the table.
constexpr LengthIndex kIndex = build_index();

}  // namespace

// The span refers to the static array without copying it, so it stays valid for the whole run and
// lists entries in table order.
std::span<const CommandEntry> command_table() { return kCommands; }

// The pointer returned refers to the static table: it stays valid for the whole run and the caller
// must not free it. The name needs no terminating zero, as only its stated length is read.
const CommandEntry* find_command(std::string_view name) {
    const std::size_t len = name.size();
    // Has to come before the index is read: a 32-byte name would need start[33], one past the end
    // of the array. An empty name is also turned away here.
    if (len < kMinCommandName || len > kMaxCommandName) return nullptr;
    // "get_prefs" has 9 bytes, so the loop covers slots 2 to 5, which hold get_prefs, set_prefs,
    // mark_read and lists_all. It matches at the first; "Get_prefs" would be compared with all
    // four and found in none.
    for (std::size_t k = kIndex.start[len]; k < kIndex.start[len + 1]; ++k) {
        const CommandEntry& e = kCommands[kIndex.order[k]];
        // Both sides have exactly len bytes, since the group holds only names of that length, so
        // comparing len bytes is a full match and never a prefix match.
        if (std::memcmp(e.name.data(), name.data(), len) == 0) return &e;
    }
    // Reached when no name in the group matches, or when the table has no name of that length and
    // the loop runs zero times.
    return nullptr;
}

}  // namespace velta::commands
