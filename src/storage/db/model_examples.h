#pragma once
// The user's own classification decisions (a category chosen for a mail, a
// label put on or taken off), kept by account and Message-ID so that they
// outlive the mail cache and travel between devices, with a compact copy of
// the mail's semantic vector once it is known.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "json/value.h"
#include "storage/db.h"

namespace velta::storage {

using ModelExample = std::pair<std::string, json::Value>;  // (id, data)

// Records a decision inside the caller's transaction. A decision equal to
// the stored one keeps the row (and any vector it carries) unchanged.
Result<> db_save_user_example(Connection& c, std::string_view id, std::string_view kind,
                              const std::optional<std::string>& label_id, std::string_view account_id,
                              std::string_view message_id, const json::Object& decision);

// Accepts an example from sync; an inconsistent one is refused with the
// invalid error "example" and nothing is written. A Message-ID with its
// brackets (from an older version) is stored in key form, id and data.
Result<> db_save_model_example(Db& db, std::string_view id, const json::Value& data);
Result<std::vector<std::string>> db_model_example_ids(Db& db);
Result<std::optional<std::string>> db_model_example_account(Db& db, std::string_view id);
Result<std::vector<ModelExample>> db_examples_of_accounts(Db& db, const std::vector<std::string>& accounts);
Result<std::vector<ModelExample>> db_model_examples_outside(Db& db, std::int64_t limit,
                                                            const std::vector<std::string>& accounts);
Result<std::uint64_t> db_prune_model_examples(Db& db, std::int64_t limit, const std::vector<std::string>& accounts);

Result<std::uint64_t> db_backfill_model_examples(Db& db);
Result<std::uint64_t> db_apply_model_examples(Db& db);
Result<std::uint64_t> db_attach_model_example_vectors(Db& db, std::string_view model);
Result<std::vector<json::Value>> db_list_detached_model_examples(Db& db, std::string_view kind,
                                                                 const std::optional<std::string>& label_id,
                                                                 std::string_view model);

}  // namespace velta::storage
