/*
 * Passes calls on to two registered hooks and keeps an account's progress mark as two rows of
 * vltr_settings, one for the next UID and one for the UIDVALIDITY. The hooks are copied under a
 * mutex and called after it is released; an unset hook yields no addresses or starts no work. A
 * catch-up loads the mark and compares it with the session's; storing reads both rows again first,
 * so a batch that finishes late does not pull the UID back with its own lower mark.
 */
#include "mail/watch/list_command_handoff.h"

#include <charconv>
#include <mutex>

#include "mail/watch/new_mail_notice.h"
#include "storage/db/deferred_transaction.h"
#include "storage/db/settings.h"

namespace velta::mail {

namespace {

struct HookSlot {
    std::mutex mu;
    ListCommandHooks hooks;
};
HookSlot& hook_slot() {
    // Built on first use, so a registration made during static initialisation finds it ready.
    static HookSlot slot;
    return slot;
}

// Hands out a copy so that a hook runs without the lock and may register hooks itself without a
// deadlock.
ListCommandHooks registered_hooks() {
    std::lock_guard lock(hook_slot().mu);
    return hook_slot().hooks;
}

// Digits must fill the whole text: "12x", "-1", an empty text and a number beyond 64 bits all give
// none.
std::optional<std::uint64_t> parse_validity(std::string_view text) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

}  // namespace

void register_list_command_hooks(ListCommandHooks hooks) {
    std::lock_guard lock(hook_slot().mu);
    hook_slot().hooks = std::move(hooks);
}

Task<std::vector<std::string>> fetch_list_command_addresses(const EngineHandle& app) {
    // The copy stays in this coroutine until the await ends, so a registration made meanwhile does
    // not destroy the function whose task is running.
    auto hooks = registered_hooks();
    if (!hooks.command_addresses) co_return std::vector<std::string>{};
    auto fetching = hooks.command_addresses(app);
    co_return co_await std::move(fetching);
}

void list_commands_spawn(const EngineHandle& app, const Account& account, const std::vector<EmailSummary>& summaries,
                         ListCommandMark mark) {
    auto hooks = registered_hooks();
    if (hooks.spawn) hooks.spawn(app, account, summaries, mark);
}

std::string list_commands_uid_key(std::string_view account_id) { return "listes_cmd_uid:" + std::string(account_id); }

std::string list_commands_validity_key(std::string_view account_id) {
    return "listes_cmd_uidvalidity:" + std::string(account_id);
}

Result<StoredListMark> load_list_command_mark(storage::Db& db, std::string_view account_id) {
    StoredListMark out;
    VELTA_ASSIGN_OR_RETURN(auto uid, storage::db_get_setting(db, list_commands_uid_key(account_id)));
    if (uid) out.next_uid = parse_uid_setting(*uid);
    VELTA_ASSIGN_OR_RETURN(auto validity, storage::db_get_setting(db, list_commands_validity_key(account_id)));
    if (validity) out.uidvalidity = parse_validity(*validity);
    return out;
}

std::optional<std::uint32_t> list_catch_up_from(const StoredListMark& stored, const ListCommandMark& session) {
    if (!stored.next_uid) return std::nullopt;
    // A mark of another UIDVALIDITY names other messages.
    if (stored.uidvalidity && session.uidvalidity && *stored.uidvalidity != *session.uidvalidity) return std::nullopt;
    // Stored 40 and session 45 give 40, which leaves UIDs 40 to 44 to look at; 45 and 45 give
    // none.
    if (*stored.next_uid >= session.next_uid) return std::nullopt;
    return stored.next_uid;
}

Result<> store_list_command_mark(storage::Db& db, std::string_view account_id, const ListCommandMark& mark,
                                 std::optional<std::uint32_t> held) {
    // The reads and both writes share one transaction, so the UID and its UIDVALIDITY change
    // together.
    return db.with_connection([&](storage::Connection& c) -> Result<> {
        return storage::with_deferred_transaction(
            c, [&]() -> Result<> { return store_list_command_mark(c, account_id, mark, held); });
    });
}

Result<> store_list_command_mark(storage::Connection& c, std::string_view account_id, const ListCommandMark& mark,
                                 std::optional<std::uint32_t> held) {
    const std::string uid_key = list_commands_uid_key(account_id);
    const std::string validity_key = list_commands_validity_key(account_id);
    VELTA_ASSIGN_OR_RETURN(auto uid, c.query_opt("SELECT value FROM vltr_settings WHERE key = ?1", {uid_key},
                                                 [](const storage::Row& r) { return r.text(0); }));
    VELTA_ASSIGN_OR_RETURN(auto validity,
                           c.query_opt("SELECT value FROM vltr_settings WHERE key = ?1", {validity_key},
                                       [](const storage::Row& r) { return r.text(0); }));
    std::optional<std::uint32_t> stored_uid = uid ? parse_uid_setting(*uid) : std::nullopt;
    std::optional<std::uint64_t> stored_validity = validity ? parse_validity(*validity) : std::nullopt;
    std::uint32_t next = mark.next_uid;
    // A UIDVALIDITY unknown on either side counts as the same mailbox, so the greater UID is kept.
    const bool same_mailbox = !mark.uidvalidity || !stored_validity || *stored_validity == *mark.uidvalidity;
    if (same_mailbox && stored_uid) next = std::max(next, *stored_uid);
    // Applied last so that it outranks the stored UID: stored 120, mark 110 and held 105 give 120,
    // then 105.
    if (held) next = std::min(next, *held);
    VELTA_TRY(c.execute("INSERT OR REPLACE INTO vltr_settings (key, value) VALUES (?1, ?2)",
                        {uid_key, std::to_string(next)}));
    if (mark.uidvalidity)
        VELTA_TRY(c.execute("INSERT OR REPLACE INTO vltr_settings (key, value) VALUES (?1, ?2)",
                            {validity_key, std::to_string(*mark.uidvalidity)}));
    return ok();
}

}  // namespace velta::mail
