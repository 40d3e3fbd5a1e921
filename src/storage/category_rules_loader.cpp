/*
 * Turns the stored preferences text into checked rules in two steps: the loader reads the setting
 * and parses it, then a converter that touches no database picks the rules out of the parsed
 * value.
 */
#include "storage/category_rules_loader.h"

#include "json/convert.h"
#include "json/parse.h"
#include "records/rules.h"
#include "storage/db/settings.h"

namespace velta::search {

std::vector<Rule> rules_from_prefs_json(const json::Value& prefs) {
    std::vector<Rule> out;
    const json::Object* o = prefs.if_object();
    const json::Value* list = o ? o->find("categoryRules") : nullptr;
    if (!list || !list->is_array()) return out;
    for (const json::Value& element : list->as_array()) {
        // The bound counts rules accepted so far, not elements read, so entries skipped early in
        // the array use up no places.
        if (out.size() >= kMaxCategoryRules) break;
        auto read = json::from_value<velta::Rule>(element);
        if (!read.ok()) continue;
        Rule rule{std::move(read->id), std::move(read->match), {}, std::move(read->category)};
        for (auto& c : read->conditions) rule.conditions.push_back({std::move(c.field), std::move(c.value)});
        if (rule_is_valid(rule)) out.push_back(std::move(rule));
    }
    return out;
}

std::vector<Rule> load_category_rules(storage::Db& db) {
    auto text = storage::db_get_setting(db, "prefs");
    if (!text.ok() || !*text) return {};
    auto prefs = json::parse(**text);
    if (!prefs.ok()) return {};
    return rules_from_prefs_json(*prefs);
}

}  // namespace velta::search
