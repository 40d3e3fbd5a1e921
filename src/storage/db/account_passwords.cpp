#include "storage/db/account_passwords.h"

#include <vector>

#include "core/ui_language.h"
#include "storage/db/accounts.h"

namespace velta::storage {

namespace {

// The reader's copy was made before a save that moved the account: the
// row's password is for the row's servers, not for the ones it connects to.
AppError saved_for_other_servers(std::string_view account_id) {
    std::string text(localized("mot de passe non remis : le compte a été enregistré depuis avec d'autres serveurs, ",
                               "password withheld: the account was saved since with other servers, ",
                               "Passwort zurückgehalten: Das Konto wurde inzwischen mit anderen Servern gespeichert, "));
    text += account_id;
    return AppError::message(std::move(text));
}

// Both entries are held while the row and the entry are read: no save
// writes either in between, so the entry read is the one the row named
// with its servers (a save holds its entry from its write to its row).
Result<std::string> read_named_password(Db& db, CredentialStore& store, std::string_view account_id,
                                        const Account* reader) {
    const std::vector<std::string> entries{account_password_user(account_id, 0), account_password_user(account_id, 1)};
    auto held = store.entry_locks().hold(entries);
    if (reader) {
        VELTA_ASSIGN_OR_RETURN(auto row, db_get_account(db, account_id));
        if (row && (row->auth_method != AuthMethod::Password || server_settings_differ(*row, *reader)))
            return saved_for_other_servers(account_id);
    }
    VELTA_ASSIGN_OR_RETURN(int slot, db_password_slot(db, account_id));
    return read_account_password(store, account_id, slot);
}

}  // namespace

Result<std::string> db_read_account_password(Db& db, CredentialStore& store, std::string_view account_id) {
    return read_named_password(db, store, account_id, nullptr);
}

Result<std::string> db_read_account_password(Db& db, CredentialStore& store, const Account& reader) {
    return read_named_password(db, store, reader.id, &reader);
}

Result<int> db_next_password_slot(Db& db, std::string_view account_id) {
    VELTA_ASSIGN_OR_RETURN(auto existing, db_get_account(db, account_id));
    if (!existing) return 0;
    VELTA_ASSIGN_OR_RETURN(int slot, db_password_slot(db, account_id));
    return 1 - slot;
}

}  // namespace velta::storage
