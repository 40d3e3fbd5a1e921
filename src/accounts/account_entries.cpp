/*
 * Builds an account's three keyring entry names from its id, once the id check has accepted it.
 */
#include "accounts/account_entries.h"

#include "accounts/account_id_check.h"

namespace velta::accounts {

Result<AccountEntries> account_entries(std::string_view account_id) {
    VELTA_TRY(check_account_id(account_id));
    const std::string id(account_id);
    return AccountEntries(id, "password:" + id, "oauth:" + id);
}

}  // namespace velta::accounts
