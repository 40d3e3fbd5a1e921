/*
 * Reads label ids from the preferences in two ways: a capped list for training, and the full list
 * that decides what pruning keeps. prune_undefined_labels loads and parses the setting, then gives
 * the store the full list.
 */
#include "search/label_definitions.h"

#include "json/parse.h"
#include "storage/db/mail_labels.h"
#include "storage/db/settings.h"

namespace velta::search {

std::optional<std::vector<std::string>> label_ids_from_prefs(const json::Value& prefs) {
    const json::Object* o = prefs.if_object();
    if (!o) return std::nullopt;
    std::vector<std::string> ids;
    const json::Value* labels = o->find("labels");
    // A missing array gives an empty list here, whereas defined_label_ids answers none, which its
    // callers take as a reason not to prune.
    if (!labels || !labels->is_array()) return ids;
    for (const json::Value& label : labels->as_array()) {
        // The cap counts accepted ids, so malformed or overlong entries do not use up a place.
        if (ids.size() >= kMaxLabels) break;
        const json::Object* l = label.if_object();
        const json::Value* id = l ? l->find("id") : nullptr;
        if (!id || !id->is_string() || id->as_string().size() > kMaxLabelIdBytes) continue;
        ids.push_back(id->as_string());
    }
    return ids;
}

std::optional<std::vector<std::string>> defined_label_ids(const json::Value& prefs) {
    const json::Object* o = prefs.if_object();
    const json::Value* labels = o ? o->find("labels") : nullptr;
    if (!labels || !labels->is_array()) return std::nullopt;
    std::vector<std::string> ids;
    for (const json::Value& label : labels->as_array()) {
        const json::Object* l = label.if_object();
        const json::Value* id = l ? l->find("id") : nullptr;
        if (id && id->is_string()) ids.push_back(id->as_string());
    }
    // An empty array gives an empty list, not none: no label is defined, and pruning goes ahead.
    return ids;
}

Result<bool> prune_undefined_labels(storage::Db& db) {
    VELTA_ASSIGN_OR_RETURN(auto text, storage::db_get_setting(db, "prefs"));
    if (!text) return false;
    auto prefs = json::parse(*text);
    if (!prefs.ok()) return false;
    auto ids = defined_label_ids(*prefs);
    if (!ids) return false;
    VELTA_TRY(storage::db_prune_labels(db, *ids));
    return true;
}

}  // namespace velta::search
