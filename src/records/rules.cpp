/*
 * Collects the category rules from the preferences, giving an empty list when the key is missing
 * or holds no array.
 */
#include "records/rules.h"

#include "json/convert.h"

namespace velta {

std::vector<Rule> category_rules_from_prefs(const json::Value& prefs) {
    std::vector<Rule> rules;
    const json::Value* list = prefs.find("categoryRules");
    if (!list) return rules;
    const json::Array* elements = list->if_array();
    if (!elements) return rules;
    for (const json::Value& e : *elements) {
        // Counts rules kept, not elements seen: 5 unreadable ones among 205 still leave 200.
        if (rules.size() == kMaxCategoryRules) break;
        auto rule = json::from_value<Rule>(e);
        if (rule.ok()) rules.push_back(std::move(*rule));
    }
    return rules;
}

}  // namespace velta
