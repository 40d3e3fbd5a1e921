#include "accounts/account_removal.h"

#include "accounts/account_entries.h"
#include "accounts/account_notes.h"
#include "accounts/unnamed_entries.h"
#include "storage/db/accounts.h"

namespace velta::accounts {

Result<> delete_account_rows(storage::Db& db, std::string_view account_id) {
    VELTA_TRY(note_account_secrets(db, account_id));
    return storage::db_delete_account(db, account_id);
}

// Under the entries' hold: a refresh that found the row wrote before this,
// one that comes after finds none. An id that is not an account's names no
// entry of its own: nothing goes.
Result<bool> remove_deleted_account_secrets(storage::Db& db, CredentialStore& store, std::string_view account_id) {
    auto entries = account_entries(account_id);
    if (!entries.ok()) return false;
    auto held = store.entry_locks().hold(entries->all());
    VELTA_ASSIGN_OR_RETURN(auto row, storage::db_get_account(db, account_id));
    if (row) return false;
    VELTA_TRY(remove_account_entries(db, store, account_id, entries->all()));
    return true;
}

}  // namespace velta::accounts
