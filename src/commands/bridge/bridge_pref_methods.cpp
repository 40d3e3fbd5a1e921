/*
 * Reads and changes the synced preferences that the bridge exposes. `bridge_check_pref` is the
 * gate in both directions: `bridge_prefs` sends only the stored pairs it accepts, and
 * `bridge_set_prefs` writes only the given pairs it accepts. A successful write ends with
 * `announce_prefs_changed`.
 */
#include <cmath>

#include "commands/bridge/method_bodies.h"
#include "commands/bridge/bridge_prefs_changed.h"
#include "json/parse.h"
#include "json/writer.h"
#include "prefs/prefs_store.h"
#include "storage/db/settings.h"

namespace velta::commands::bridge_methods {

namespace {

constexpr std::size_t kMaxMuted = 10000;
constexpr std::size_t kMaxMutedUnits = 998;

// Length in UTF-16 code units: four-byte characters count two.
std::size_t bpm_utf16_units(const std::string& s) {
    // Continuation bytes are skipped, so a character is counted at its first byte: "é" (C3 A9)
    // gives 1 and an emoji such as F0 9F 98 80 gives 2. This relies on well-formed UTF-8.
    std::size_t units = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) == 0x80) continue;
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

bool bpm_is_one_of(const json::Value& v, std::string_view a, std::string_view b) {
    return v.is_string() && (v.as_string() == a || v.as_string() == b);
}

}  // namespace

// Refused means a known key with a value that does not fit, Unknown a key that no branch names. A
// new preference needs a branch here, or it is neither sent nor saved.
PrefCheck bridge_check_pref(std::string_view key, const json::Value& v) {
    auto verdict = [](bool fits) { return fits ? PrefCheck::Accepted : PrefCheck::Refused; };
    static constexpr std::string_view kFlags[] = {"conversations",  "conversationBubbles",   "conversationsChosen",
                                                  "forwardAsAttachment", "inboxCategories", "inboxCategoriesChosen",
                                                  "mutedArchive",   "showReceipts"};
    for (auto flag : kFlags)
        if (key == flag) return verdict(v.is_bool());
    if (key == "replyPosition") return verdict(bpm_is_one_of(v, "bottom", "top"));
    if (key == "unreadCount") return verdict(bpm_is_one_of(v, "messages", "conversations"));
    // One bad entry refuses the whole list. 10000 entries still pass, 10001 do not, and an empty
    // list is accepted.
    if (key == "mutedThreads") {
        if (!v.is_array() || v.as_array().size() > kMaxMuted) return PrefCheck::Refused;
        for (const auto& e : v.as_array())
            if (!e.is_string() || bpm_utf16_units(e.as_string()) > kMaxMutedUnits) return PrefCheck::Refused;
        return PrefCheck::Accepted;
    }
    if (key == "mutedSince") {
        if (!v.is_object() || v.as_object().size() > kMaxMuted) return PrefCheck::Refused;
        // The limits of `mutedThreads` apply to the keys here, and each value must be a finite
        // number.
        for (const auto& [k, e] : v.as_object())
            if (bpm_utf16_units(k) > kMaxMutedUnits || !e.is_number() || !std::isfinite(e.number()))
                return PrefCheck::Refused;
        return PrefCheck::Accepted;
    }
    return PrefCheck::Unknown;
}

Task<BridgeReply> bridge_prefs(MethodCall call) {
    auto reading = on_database(call.env, [](storage::Db& db) { return storage::db_get_setting(db, sync::kPrefsSetting); });
    auto stored = co_await std::move(reading);
    json::Object out;
    // A failed read, or a stored text that yields no object, gives an empty answer instead of an
    // error.
    if (stored.ok())
        if (auto prefs = sync::json_object_of(*stored))
            for (const auto& [key, value] : *prefs)
                if (bridge_check_pref(key, value) == PrefCheck::Accepted) out.insert_or_assign(key, value);
    co_return json::Value(std::move(out));
}

Task<BridgeReply> bridge_set_prefs(MethodCall call) {
    const json::Value* given = bridge_member(call.params, "prefs");
    if (!given || !given->is_object()) co_return bridge_invalid_params("prefs");
    json::Object changes;
    // All pairs are checked before anything is written, so a single refused value leaves the
    // stored preferences as they were. Unknown keys are skipped without an error.
    for (const auto& [key, value] : given->as_object()) {
        switch (bridge_check_pref(key, value)) {
        case PrefCheck::Unknown: break;
        case PrefCheck::Refused: co_return bridge_invalid_params(key);
        case PrefCheck::Accepted: changes.insert_or_assign(key, value); break;
        }
    }
    // Reached with an empty object or with unknown keys alone: there is nothing to write, so
    // nothing is announced either.
    if (changes.empty()) co_return bridge_invalid_params("prefs");
    // Read, merge and write in one immediate transaction, so another writer
    // of the preferences cannot fall in between; a stored value that cannot
    // be read fails the call instead of being taken as absent.
    auto merge = [changes](const std::vector<std::optional<std::string>>& stored) -> Result<storage::SettingPairs> {
        json::Object merged;
        if (stored[0])
            if (auto parsed = json::parse(*stored[0]); parsed.ok() && parsed->is_object())
                merged = std::move(parsed->as_object());
        // The given value wins and other keys stay: {"replyPosition": "top", "showReceipts": true}
        // with showReceipts false becomes {"replyPosition": "top", "showReceipts": false}.
        for (const auto& [key, value] : changes) merged.insert_or_assign(key, value);
        return storage::SettingPairs{{std::string(sync::kPrefsSetting), json::to_text(json::Value(std::move(merged)))}};
    };
    auto writing = on_database(call.env, [merge = std::move(merge)](storage::Db& db) {
        return storage::db_update_settings(db, {sync::kPrefsSetting}, merge);
    });
    auto written = co_await std::move(writing);
    if (!written.ok()) co_return bridge_failed(written.error());
    // Comes after the write has succeeded, so whoever reads the preferences on this signal finds
    // the new values.
    announce_prefs_changed(call.signals);
    co_return json::Value(json::Object{{"ok", true}});
}

}  // namespace velta::commands::bridge_methods
