#pragma once
// The user's category rules as stored in the synced preferences (member
// "categoryRules" of the setting prefs).

#include <vector>

#include "json/value.h"
#include "categories/category_rules.h"
#include "storage/db.h"

namespace velta::search {

// The first 200 valid rules, in order; anything unreadable is skipped.
std::vector<Rule> rules_from_prefs_json(const json::Value& prefs);
// Takes the connection lock itself; a failed read or unreadable setting gives no rules.
std::vector<Rule> load_category_rules(storage::Db& db);

}  // namespace velta::search
