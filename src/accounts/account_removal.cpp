#include "accounts/account_removal.h"

#include "accounts/account_entries.h"
#include "accounts/account_notes.h"
#include "storage/db/accounts.h"

namespace velta::accounts {

Result<> delete_account_rows(storage::Db& db, std::string_view account_id) {
    VELTA_TRY(note_account_secrets(db, account_id));
    return storage::db_delete_account(db, account_id);
}

// Under the entries' hold: a refresh that found the row wrote before this,
// one that comes after finds none.
Result<bool> remove_deleted_account_secrets(storage::Db& db, CredentialStore& store, std::string_view account_id) {
    const auto entries = account_entries(account_id);
    auto held = store.entry_locks().hold(entries);
    VELTA_ASSIGN_OR_RETURN(auto row, storage::db_get_account(db, account_id));
    if (row) return false;
    Result<> first = ok();
    for (const auto& entry : entries)
        if (auto removed = store.remove(kCredentialService, entry); !removed.ok() && first.ok()) first = removed;
    VELTA_TRY(first);
    VELTA_TRY(forget_account_secrets_note(db, account_id));
    return true;
}

}  // namespace velta::accounts
