#include "storage/db/account_passwords.h"

#include <vector>

#include "storage/db/accounts.h"

namespace velta::storage {

Result<std::string> db_read_account_password(Db& db, CredentialStore& store, std::string_view account_id) {
    VELTA_ASSIGN_OR_RETURN(int slot, db_password_slot(db, account_id));
    return read_account_password(store, account_id, slot);
}

Result<int> db_next_password_slot(Db& db, std::string_view account_id) {
    VELTA_ASSIGN_OR_RETURN(auto existing, db_get_account(db, account_id));
    if (!existing) return 0;
    VELTA_ASSIGN_OR_RETURN(int slot, db_password_slot(db, account_id));
    return 1 - slot;
}

Result<> drop_unnamed_password_entries(Db& db, CredentialStore& store) {
    VELTA_ASSIGN_OR_RETURN(auto accounts, db_list_accounts(db));
    Result<> first = ok();
    for (const auto& account : accounts) {
        const std::vector<std::string> entries{account_password_user(account.id, 0),
                                               account_password_user(account.id, 1)};
        auto held = store.entry_locks().hold(entries);
        auto slot = db_password_slot(db, account.id);
        auto dropped = slot.ok() ? store.remove(kCredentialService, entries[1 - *slot]) : Result<>(slot.error());
        if (!dropped.ok() && first.ok()) first = std::move(dropped);
    }
    return first;
}

}  // namespace velta::storage
