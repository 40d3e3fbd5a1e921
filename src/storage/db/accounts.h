#pragma once
// The accounts table mapped to the Account record.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/account.h"
#include "storage/db.h"

namespace velta::storage {

// Lenient readers of the stored words (ASCII case ignored). An unknown
// security word reads as ssl, never as no encryption.
AuthMethod auth_method_from_word(std::string_view word);
IncomingProtocol protocol_from_word(std::string_view word);
std::string_view security_word(Security s);
std::string_view auth_method_word(AuthMethod a);
std::string_view protocol_word(IncomingProtocol p);

Result<Account> account_from_row(const Row& row);

Result<std::optional<Account>> db_get_account(Db& db, std::string_view id);
// A row that cannot be read is skipped with a warning; the others are listed.
Result<std::vector<Account>> db_list_accounts(Db& db);
Result<std::uint64_t> db_upsert_account(Db& db, const Account& a);
Result<std::uint64_t> db_update_account(Db& db, const Account& a);
Result<> db_delete_account(Db& db, std::string_view id);
Result<> db_set_display_name(Db& db, std::string_view id, const std::optional<std::string>& name);
Result<> db_set_pop3_options(Db& db, std::string_view id, const Pop3Options& options);

}  // namespace velta::storage
