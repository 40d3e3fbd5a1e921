/*
 * Keeps the mail preferences as two stored JSON objects and turns them into the views callers ask
 * for. Loading either adds the device-only entries to the synced object or reduces the device-only
 * object to what is not synced. Saving takes one object and uses what both settings held before to
 * decide which half keeps each list entry. The mutedSince times follow the thread list, so they
 * are handled after the lists. Stored text that is missing or unreadable counts as an absent
 * object.
 */
#include "prefs/prefs_store.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/ui_language.h"
#include "json/parse.h"
#include "json/writer.h"
#include "records/sync_helpers.h"
#include "storage/db/settings.h"

namespace velta::sync {

namespace {

// Always processed in this order.
constexpr std::string_view kListKeys[] = {"trustedDomains", "blockedSenders", "mutedThreads"};
// An object whose keys are looked up among the mutedThreads entries; its values are carried along
// uninterpreted.
constexpr std::string_view kMutedSince = "mutedSince";

using Strings = std::vector<std::string>;

// The string elements of a member that is an array; empty otherwise.
Strings strings_of(const json::Object& o, std::string_view key) {
    Strings out;
    const json::Value* v = o.find(key);
    if (!v || !v->is_array()) return out;
    // Elements of other types are skipped, so a list read here and written back keeps only its
    // strings.
    for (const auto& e : v->as_array())
        if (const std::string* s = e.if_string()) out.push_back(*s);
    return out;
}

bool holds(const Strings& list, const std::string& s) { return std::find(list.begin(), list.end(), s) != list.end(); }

template <class List>
json::Value to_array(const List& list) {
    json::Array a;
    a.reserve(list.size());
    for (const auto& s : list) a.emplace_back(std::string(s));
    return json::Value(std::move(a));
}

std::unordered_set<std::string> set_of(const Strings& list) { return {list.begin(), list.end()}; }

}  // namespace

AppError prefs_object_expected() {
    return AppError::invalid(
        std::string(localized("réglages : objet attendu", "settings: object expected", "Einstellungen: Objekt erwartet")));
}

std::optional<json::Object> json_object_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto parsed = json::parse(*text);
    if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
    return std::optional<json::Object>(std::move(parsed->as_object()));
}

// A database failure is returned as an error, while text that does not parse gives none, so
// callers can tell the two apart.
Result<std::optional<json::Object>> read_json_object_setting(storage::Db& db, std::string_view key) {
    VELTA_ASSIGN_OR_RETURN(auto text, storage::db_get_setting(db, key));
    return json_object_of(text);
}

Result<std::optional<json::Object>> load_effective_prefs(storage::Db& db) {
    VELTA_ASSIGN_OR_RETURN(auto synced, read_json_object_setting(db, kPrefsSetting));
    VELTA_ASSIGN_OR_RETURN(auto local_opt, read_json_object_setting(db, kPrefsLocalSetting));
    const json::Object local = local_opt ? std::move(*local_opt) : json::Object{};
    if (!synced) {
        // A lone mutedSince does not count: without synced preferences, only a non-empty
        // device-only list makes the result an object.
        const bool any = std::any_of(std::begin(kListKeys), std::end(kListKeys),
                                     [&](std::string_view k) { return !strings_of(local, k).empty(); });
        if (!any) return std::optional<json::Object>{};
    }
    json::Object merged = synced ? std::move(*synced) : json::Object{};
    for (std::string_view key : kListKeys) {
        const Strings extra = strings_of(local, key);
        if (extra.empty()) continue;
        // Synced entries come first and device-only ones already there are skipped: synced [a, b]
        // with device-only [b, c] gives [a, b, c].
        Strings list = strings_of(merged, key);
        for (const auto& e : extra)
            if (!holds(list, e)) list.push_back(e);
        merged.insert_or_assign(std::string(key), to_array(list));
    }
    const json::Value* local_since = local.find(kMutedSince);
    if (local_since && local_since->is_object() && !local_since->as_object().empty()) {
        const json::Value* own = merged.find(kMutedSince);
        json::Object since = own && own->is_object() ? own->as_object() : json::Object{};
        // A thread dated in both halves keeps its synced value.
        for (const auto& m : local_since->as_object())
            if (!since.contains(m.key)) since.insert_or_assign(m.key, m.value);
        merged.insert_or_assign(std::string(kMutedSince), json::Value(std::move(since)));
    }
    return std::optional<json::Object>(std::move(merged));
}

Result<json::Object> load_local_prefs(storage::Db& db) {
    VELTA_ASSIGN_OR_RETURN(auto synced_opt, read_json_object_setting(db, kPrefsSetting));
    VELTA_ASSIGN_OR_RETURN(auto local_opt, read_json_object_setting(db, kPrefsLocalSetting));
    const json::Object synced = synced_opt ? std::move(*synced_opt) : json::Object{};
    json::Object local = local_opt ? std::move(*local_opt) : json::Object{};
    for (std::string_view key : kListKeys) {
        const Strings mine = strings_of(local, key);
        local.insert_or_assign(std::string(key), to_array(texts_not_in(mine, strings_of(synced, key))));
    }
    // Taken after the loop, from the reduced list, so the times of threads that are also synced
    // are dropped as well.
    const auto muted_here = set_of(strings_of(local, "mutedThreads"));
    if (json::Value* since = local.find(kMutedSince); since && since->is_object())
        *since = json::Value(retain_members_in_set(std::move(since->as_object()), muted_here));
    return local;
}

// `additions` names entries that should become device-only and may be null; a new entry not named
// there goes to the synced half.
Result<> save_prefs_split(storage::Db& db, const json::Object& prefs, const json::Object* additions) {
    // Read and written in one transaction: other writers of the same
    // settings (the blocked-sender list) must not be overwritten.
    auto split = [&](const std::vector<std::optional<std::string>>& stored) -> Result<storage::SettingPairs> {
    // The order matches the keys passed to db_update_settings below: synced first, then
    // device-only.
    auto synced_opt = json_object_of(stored[0]);
    auto local_opt = json_object_of(stored[1]);
    const json::Object synced = synced_opt ? std::move(*synced_opt) : json::Object{};
    json::Object local = local_opt ? std::move(*local_opt) : json::Object{};
    // The synced half starts as the saved object itself; the stored synced object serves only for
    // comparison.
    json::Object out = prefs;
    for (std::string_view key : kListKeys) {
        const Strings was_synced = strings_of(synced, key);
        Strings was_local = strings_of(local, key);
        if (additions) {
            const json::Value* add = additions->find(key);
            if (add && add->is_array())
                for (const auto& e : strings_of(*additions, key))
                    if (!holds(was_local, e)) was_local.push_back(e);
        }
        const json::Value* given = prefs.find(key);
        if (given && given->is_array()) {
            const Strings now = strings_of(prefs, key);
            // With synced [a], device-only [b] and a saved [a, b, c], b stays device-only and the
            // synced list becomes [a, c]. If `additions` holds c, the device-only list is [b, c]
            // and the synced one [a]. An entry missing from the saved list leaves both halves.
            Strings new_local;
            for (const auto& e : was_local)
                if (holds(now, e) && !holds(was_synced, e)) new_local.push_back(e);
            out.insert_or_assign(std::string(key), to_array(texts_not_in(now, new_local)));
            local.insert_or_assign(std::string(key), to_array(new_local));
        } else {
            // A list absent from the saved object is not an emptied list: device-only entries
            // stay, apart from those already synced.
            Strings kept;
            for (const auto& e : was_local)
                if (!holds(was_synced, e)) kept.push_back(e);
            local.insert_or_assign(std::string(key), to_array(kept));
        }
    }
    if (const json::Value* since = prefs.find(kMutedSince); since && since->is_object()) {
        // Read from the updated `local`, so this must follow the loop: a thread that has just
        // become device-only takes its time with it.
        const auto muted_here = set_of(strings_of(local, "mutedThreads"));
        json::Object here;
        json::Object shared;
        for (const auto& m : since->as_object()) (muted_here.count(m.key) ? here : shared).insert_or_assign(m.key, m.value);
        local.insert_or_assign(std::string(kMutedSince), json::Value(std::move(here)));
        out.insert_or_assign(std::string(kMutedSince), json::Value(std::move(shared)));
    }
    return storage::SettingPairs{{std::string(kPrefsSetting), json::to_text(json::Value(std::move(out)))},
                                 {std::string(kPrefsLocalSetting), json::to_text(json::Value(std::move(local)))}};
    };
    return storage::db_update_settings(db, {kPrefsSetting, kPrefsLocalSetting}, split);
}

}  // namespace velta::sync
