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

// Every entry of the account is held while the row and the entry are read:
// no writer changes either in between, so the entry read is the one the row
// named with its servers. With a reader's copy, the row must still have the
// copy's servers; without one, the row read here is the copy.
Result<std::string> read_password(storage::Db& db, CredentialStore& store, std::string_view account_id,
                                  const Account* copy) {
    // An id that is not an account's names no entry: signed in with nothing.
    auto entries = account_entries(account_id);
    if (!entries.ok()) return password_missing(account_id);
    auto held = store.entry_locks().hold(entries->all());
    VELTA_ASSIGN_OR_RETURN(auto row, storage::db_get_account(db, account_id));
    if (!row) return password_missing(account_id);
    if (row->auth_method != AuthMethod::Password)
        return copy ? saved_for_other_servers(account_id) : password_missing(account_id);
    if (copy && storage::server_settings_differ(*row, *copy)) return saved_for_other_servers(account_id);
    VELTA_ASSIGN_OR_RETURN(int slot, storage::db_password_slot(db, account_id));
    VELTA_ASSIGN_OR_RETURN(auto secret, store.get(kCredentialService, entries->password(slot)));
    if (!secret) return password_missing(account_id);
    return std::move(*secret);
}

}  // namespace

Result<std::string> read_account_password(storage::Db& db, CredentialStore& store, const Account& reader) {
    return read_password(db, store, reader.id, &reader);
}

Result<std::string> read_saved_account_password(storage::Db& db, CredentialStore& store, std::string_view account_id) {
    return read_password(db, store, account_id, nullptr);
}

}  // namespace velta::accounts
