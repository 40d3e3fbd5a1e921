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
// The not-found error of an unknown account: "account " + id (localized).
AppError account_not_found(std::string_view id);

Result<std::optional<Account>> db_get_account(Db& db, std::string_view id);
// A row that cannot be read is skipped with a warning; the others are listed.
Result<std::vector<Account>> db_list_accounts(Db& db);
Result<std::uint64_t> db_upsert_account(Db& db, const Account& a);
// The same inside the caller's hold of the connection (and its transaction).
Result<std::uint64_t> db_upsert_account(Connection& c, const Account& a);
Result<std::uint64_t> db_update_account(Db& db, const Account& a);
// Removes the row and, in the same transaction, every row of every table
// with an account_id column (cascading or not) but the model examples, the
// account's search rows, its "uncached_unseen:" setting and its certificate
// pins.
Result<> db_delete_account(Db& db, std::string_view id);
// Upserts the row; when `drop_pins`, the account's certificate pins
// ("tls_pin:" + id + ":" + host + ":" + port) go in the same transaction,
// and only those: an older id that extends this one by ":…" keeps its own.
// A `password_slot` given is written with the row (the keyring entry its
// password is in, accounts/account_entries.h); the plain upserts leave a
// row's slot as it is.
Result<> db_save_account(Db& db, const Account& a, bool drop_pins, std::optional<int> password_slot = std::nullopt);
// The same inside the caller's hold of the connection (and its transaction).
Result<> db_save_account(Connection& c, const Account& a, bool drop_pins, std::optional<int> password_slot);
// The password entry slot the account's row names; 0 without a row.
Result<int> db_password_slot(Db& db, std::string_view id);
// True when the connection settings that a certificate pin belongs to differ.
bool server_settings_differ(const Account& a, const Account& b);
// The settings key prefix of an account's certificate pins.
std::string tls_pin_prefix(std::string_view account_id);
Result<> db_set_display_name(Db& db, std::string_view id, const std::optional<std::string>& name);
Result<> db_set_pop3_options(Db& db, std::string_view id, const Pop3Options& options);

}  // namespace velta::storage
