#include "accounts/account_passwords.h"

#include "accounts/account_entries.h"
#include "core/ui_language.h"
#include "storage/db/accounts.h"

namespace velta::accounts {

namespace {

AppError saved_for_other_servers(std::string_view account_id) {
    std::string text(localized("mot de passe non remis : le compte a été enregistré depuis avec d'autres serveurs, ",
                               "password withheld: the account was saved since with other servers, ",
                               "Passwort zurückgehalten: Das Konto wurde inzwischen mit anderen Servern gespeichert, "));
    text += account_id;
    return AppError::message(std::move(text));
}

}  // namespace

// Every entry of the account is held while the row and the entry are read:
// no writer changes either in between, so the entry read is the one the row
// named with its servers.
Result<std::string> read_account_password(storage::Db& db, CredentialStore& store, const Account& reader) {
    auto held = store.entry_locks().hold(account_entries(reader.id));
    VELTA_ASSIGN_OR_RETURN(auto row, storage::db_get_account(db, reader.id));
    if (!row) return password_missing(reader.id);
    if (row->auth_method != AuthMethod::Password || storage::server_settings_differ(*row, reader))
        return saved_for_other_servers(reader.id);
    VELTA_ASSIGN_OR_RETURN(int slot, storage::db_password_slot(db, reader.id));
    VELTA_ASSIGN_OR_RETURN(auto secret, store.get(kCredentialService, password_entry(reader.id, slot)));
    if (!secret) return password_missing(reader.id);
    return std::move(*secret);
}

Result<std::string> read_saved_account_password(storage::Db& db, CredentialStore& store, std::string_view account_id) {
    VELTA_ASSIGN_OR_RETURN(auto row, storage::db_get_account(db, account_id));
    if (!row) return password_missing(account_id);
    return read_account_password(db, store, *row);
}

}  // namespace velta::accounts
