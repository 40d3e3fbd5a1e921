#pragma once
// Personal labels on cached mails, put on or taken off by the user or put
// on by the learned label model, and the vector reads the two learners of
// the smart categories train on.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/db.h"
#include "storage/sqlite.h"

namespace velta::storage {

struct LabelVectorRow {
    std::string cache_id;
    Bytes vec;
    std::optional<bool> user_choice;  // "user" true, "off" false, else none
};

struct TrainingRow {
    std::string cache_id;
    Bytes vec;
    std::optional<std::string> category_auto;
    std::optional<std::string> category_user;
    std::optional<std::string> category_rule;
    std::optional<std::string> category_sender;
    std::optional<std::string> category_gmail;
};

// "account:folder:uid", the key of a cached mail in every side table.
std::string mail_cache_id(std::string_view account_id, std::string_view folder, std::uint32_t uid);

Result<> db_set_email_label(Db& db, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                            std::string_view label_id, bool on);
// UID to its visible labels (user or model), ascending; UIDs without any are left out.
Result<std::map<std::uint32_t, std::vector<std::string>>> db_get_email_labels(Db& db, std::string_view account_id,
                                                                              std::string_view folder,
                                                                              const std::vector<std::uint32_t>& uids);
Result<> db_set_model_labels(Db& db, std::string_view label_id, const std::vector<std::string>& cache_ids);
// Drops the rows and label examples of every label not in `defined`.
Result<> db_prune_labels(Db& db, const std::vector<std::string>& defined);
Result<std::vector<LabelVectorRow>> db_label_vectors(Db& db, std::string_view label_id);
Result<std::vector<TrainingRow>> db_training_rows(Db& db);

}  // namespace velta::storage
