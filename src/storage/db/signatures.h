#pragma once
// The signatures table. Writers keep at most one default per account.

#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/outgoing.h"
#include "storage/db.h"

namespace velta::storage {

// The default first, then oldest to newest.
Result<std::vector<Signature>> db_list_signatures(Db& db, std::string_view account_id);
Result<std::optional<Signature>> db_default_signature(Db& db, std::string_view account_id);
// An id already stored under another account fails with not-found and changes nothing.
Result<> db_save_signature(Db& db, const Signature& s);
// The same inside the caller's transaction.
Result<> db_save_signature(Connection& c, const Signature& s);
// An id that is unknown or belongs to another account fails with not-found
// and leaves the account's default as it was.
Result<> db_set_default_signature(Db& db, std::string_view account_id, std::string_view signature_id);
Result<> db_delete_signature(Db& db, std::string_view id);

}  // namespace velta::storage
