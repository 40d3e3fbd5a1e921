/*
 * Decides whether an account counts as a Google sign-in; a read error or a missing row also
 * answers true.
 */
#include "api/google_account.h"

#include "storage/db/accounts.h"

namespace velta::api {

bool is_google_account(storage::Db& db, std::string_view account_id) {
    auto account = storage::db_get_account(db, account_id);
    if (!account.ok() || !*account) return true;
    const Account& a = **account;
    return a.auth_method == AuthMethod::Oauth && a.provider && *a.provider == "google";
}

}  // namespace velta::api
