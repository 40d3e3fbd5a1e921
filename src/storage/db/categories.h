#pragma once
// Where each source of a mail's inbox category is stored, the expression
// that merges them, and every write and read of them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "categories/category_rules.h"
#include "storage/db.h"

namespace velta::storage {

// The effective category: user choice, rules, sender entry, model, headers, "primary".
inline constexpr std::string_view kEffectiveCategorySql =
    "COALESCE(emails_cache.category_user, emails_cache.category_rule, (SELECT category FROM "
    "category_senders s WHERE s.sender = LOWER(emails_cache.from_addr)), emails_cache.category_model, "
    "emails_cache.category_auto, 'primary')";

struct EffectiveCategoryRow {
    std::uint32_t uid = 0;
    std::optional<std::string> category_auto;
    std::string category;
    std::string sender;   // from_name, else from_addr, else empty
    std::string subject;  // empty when NULL
};

Result<> db_set_user_category(Db& db, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                              const std::optional<std::string>& category);
Result<std::uint64_t> db_set_auto_category(Db& db, std::string_view account_id, std::string_view folder,
                                           const std::vector<std::pair<std::uint32_t, std::string>>& categories);
Result<> db_set_sender_category(Db& db, std::string_view sender, const std::optional<std::string>& category,
                                bool from_gmail);
Result<> db_set_sender_category_sync(Db& db, std::string_view sender, const std::optional<std::string>& category);
Result<std::vector<std::string>> db_list_category_senders(Db& db);
Result<std::vector<std::pair<std::string, std::string>>> db_non_gmail_sender_categories(Db& db);
Result<> db_mark_sender_origin_sync(Db& db);
Result<std::uint64_t> db_apply_category_rules(Db& db, const std::vector<search::Rule>& rules);
Result<std::map<std::uint32_t, std::string>> db_get_effective_categories(Db& db, std::string_view account_id,
                                                                         std::string_view folder,
                                                                         const std::vector<std::uint32_t>& uids);
Result<std::vector<EffectiveCategoryRow>> db_effective_categories(Db& db, std::string_view account_id,
                                                                  std::string_view folder);
Result<> db_set_gmail_categories(Db& db, std::string_view account_id, std::string_view folder,
                                 const std::vector<std::pair<std::uint32_t, std::string>>& categories);
Result<> db_set_model_category(Db& db,
                               const std::vector<std::pair<std::string, std::optional<std::string>>>& categories);
Result<> db_reset_user_categories_from_examples(Db& db, std::string_view example_id);
// Forgets every semantic vector, model category and model label, together.
Result<> db_reset_model_state(Db& db);

// Records the user's category decision for a mail as a model example; runs
// inside the caller's transaction. An unchanged decision keeps its row.
Result<> db_save_category_example(Connection& c, std::string_view id, std::string_view account_id,
                                  std::string_view message_id, std::string_view category);

}  // namespace velta::storage
