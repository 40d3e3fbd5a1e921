/*
 * Turns a batch of INBOX summaries into desktop notices and remembers the highest UID announced.
 * Muted conversations are read from the preferences as a set of normalized message ids, loaded
 * anew for each batch. The UID marker is a separate setting that notify_new_mail does not touch,
 * so its caller has to move it.
 */
#include "mail/watch/new_mail_notice.h"

#include <charconv>

#include "core/log.h"
#include "core/message_id.h"
#include "mail/engine/engine_state.h"
#include "notify/notices.h"
#include "notify/notifier.h"
#include "prefs/prefs_store.h"
#include "storage/db/settings.h"

namespace velta::mail {

namespace {

constexpr std::string_view kWatcherLog = "velta_mails_lib::mail::watcher";
constexpr std::string_view kSyncLog = "velta_mails_lib::mail::sync";

const json::Value* pref(const std::optional<json::Object>& prefs, std::string_view key) {
    return prefs ? prefs->find(key) : nullptr;
}

std::optional<json::Object> prefs_or_none(storage::Db& db) {
    auto prefs = sync::load_effective_prefs(db);
    if (!prefs.ok()) return std::nullopt;
    return std::move(prefs).value();
}

// An id that normalizes to an empty key matches nothing; load_muted_threads drops such entries as
// well, so the set holds no empty key.
bool in_set(const MutedSet& muted, std::string_view id) {
    std::string key = normalize_message_id(id);
    return !key.empty() && muted.count(key) > 0;
}

}  // namespace

bool muted_archive_enabled(storage::Db& db) {
    auto prefs = prefs_or_none(db);
    const json::Value* v = pref(prefs, "mutedArchive");
    return v && v->is_bool() && v->as_bool();
}

MutedSet load_muted_threads(storage::Db& db) {
    MutedSet out;
    auto prefs = prefs_or_none(db);
    const json::Value* v = pref(prefs, "mutedThreads");
    if (!v || !v->is_array()) return out;
    for (const auto& entry : v->as_array()) {
        if (!entry.is_string()) continue;
        std::string key = normalize_message_id(entry.as_string());
        if (!key.empty()) out.insert(std::move(key));
    }
    return out;
}

// The parent and the references are checked too, so a reply counts as muted even when the set
// names only an earlier message of its thread.
bool muted_threads_contains(const MutedSet& muted, const EmailSummary& s) {
    if (muted.empty()) return false;
    if (s.message_id && in_set(muted, *s.message_id)) return true;
    if (s.in_reply_to && in_set(muted, *s.in_reply_to)) return true;
    for (const auto& r : s.references) {
        if (in_set(muted, r)) return true;
    }
    return false;
}

void notify_new_mail(const EngineHandle& app, storage::Db& db, const Account& account,
                     const std::vector<EmailSummary>& summaries) {
    const MutedSet muted = load_muted_threads(db);
    auto notices = group_new_mail_by_thread(account, "INBOX", summaries,
                                            [&muted](const EmailSummary& s) { return muted_threads_contains(muted, s); });
    // Checked before the focus test, so a batch with nothing to announce leaves no log line about
    // a withheld notification.
    if (notices.empty()) return;
    EngineState* state = app.engine_state();
    if (!state) return;
    if (state->main_window_focused().load(std::memory_order_relaxed)) {
        log::debug(kWatcherLog, "app au premier plan : pas de notification pour {}", account.email);
        return;
    }
    if (const auto& notifier = state->notifier()) {
        for (const auto& notice : notices) notifier->show_notification(notice);
    }
}

std::string notified_uid_key(std::string_view account_id) { return "notified_uid:" + std::string(account_id); }

std::optional<std::uint32_t> parse_uid_setting(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    // from_chars accepts no plus sign, hence the strip above. Overflow is reported through ec, and
    // the end check refuses trailing text: "+42" gives 42, while "42a" and "4294967296" give no
    // value.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void notified_uid_marker(storage::Db& db, std::string_view account_id, std::uint32_t uid) {
    const std::string key = notified_uid_key(account_id);
    auto stored = storage::db_get_setting(db, key);
    if (stored.ok() && *stored) {
        // With 120 stored, a call with 118 or 120 writes nothing and a call with 121 replaces it.
        // A setting that is absent, fails to load or does not parse as a UID does not hold the
        // write back, so the marker then starts again from uid.
        auto value = parse_uid_setting(**stored);
        if (value && *value >= uid) return;
    }
    auto written = storage::db_set_setting(db, key, std::to_string(uid));
    if (!written.ok()) log::warn(kSyncLog, "repère des notifications non retenu : {}", written.error().text());
}

}  // namespace velta::mail
