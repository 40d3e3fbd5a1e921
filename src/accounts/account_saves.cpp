/*
 * Writes an account's secret and its row so that they change together, and later replaces its
 * tokens alone. The two saves hold the account's entries, read the existing row, pass through
 * secret_then_row and then remove the entries the new row does not name. The two token writers
 * share write_tokens_while_saved, which leaves the row as it is and differs between them in the
 * error for a missing row.
 */
#include "accounts/account_saves.h"

#include <fmt/format.h>

#include "accounts/account_entries.h"
#include "accounts/account_notes.h"
#include "accounts/unnamed_entries.h"
#include "core/secret_writes.h"
#include "core/wipe_secret.h"
#include "core/ui_language.h"
#include "json/convert.h"
#include "storage/db/accounts.h"

namespace velta::accounts {

namespace {

// The secret in `entry`, then the row; the entry is put back as it was when
// the row cannot be written. Noted first: a stop after the write leaves the
// start an entry it knows it may remove.
Result<> secret_then_row(storage::Db& db, SecretWrites& secrets, const Account& account,
                         const std::optional<Account>& existing, const std::string& entry, std::string_view secret,
                         std::optional<int> slot, const PinSettings& pins) {
    VELTA_TRY(note_account_secrets(db, account.id));
    VELTA_TRY(secrets.set(entry, secret));
    const bool drop_pins = !existing || storage::server_settings_differ(*existing, account);
    VELTA_TRY(db.with_connection([&](storage::Connection& c) -> Result<> {
        return storage::with_transaction(c, [&]() -> Result<> {
            VELTA_TRY(storage::db_save_account(c, account, drop_pins, slot));
            // After the row, whose save may drop the account's pins: written before it, these
            // could go with the old ones.
            for (const auto& [key, value] : pins) VELTA_TRY(storage::db_set_setting(c, key, value));
            return ok();
        });
    }));
    // The row now names this secret, so the entry must not be put back any more. An early return
    // above skips this call, and the old value comes back.
    secrets.keep();
    return ok();
}

Result<> write_tokens_while_saved(storage::Db* db, CredentialStore& store, std::string_view account_id,
                                  const OAuthTokens& tokens, AppError (*gone)(std::string_view)) {
    VELTA_ASSIGN_OR_RETURN(auto entries, account_entries(account_id));
    // Held before the row is read: otherwise a deletion could fall between the check and the
    // write, and the tokens would outlast the account.
    auto held = store.entry_locks().hold(entries.all());
    if (db) {
        VELTA_ASSIGN_OR_RETURN(auto row, storage::db_get_account(*db, account_id));
        if (!row) return gone(account_id);
    }
    std::string text = json::to_text(tokens);
    auto stored = store.set(kCredentialService, entries.tokens(), text);
    // The text holds the tokens in clear, so it is wiped whether or not the write succeeded; the
    // result waits in `stored` for that.
    wipe_secret(text);
    return stored;
}

AppError deleted_during_refresh(std::string_view account_id) {
    return AppError::not_found(fmt::format("{}{}",
                                           localized("compte supprimé pendant le rafraîchissement : ",
                                                     "account deleted during the refresh: ",
                                                     "Konto während der Aktualisierung gelöscht: "),
                                           account_id));
}

}  // namespace

Result<> save_password_account(storage::Db& db, CredentialStore& store, const Account& account,
                               std::string_view password, const PinSettings& pins) {
    VELTA_ASSIGN_OR_RETURN(auto entries, account_entries(account.id));
    SecretWrites secrets(store);
    secrets.hold(entries.all());
    VELTA_ASSIGN_OR_RETURN(auto existing, storage::db_get_account(db, account.id));
    int slot = 0;
    if (existing) {
        VELTA_ASSIGN_OR_RETURN(int named, storage::db_password_slot(db, account.id));
        // The slot not in use: 0 gives 1, 1 gives 0. The old password stays in place until the row
        // names the new one. A new account takes slot 0.
        slot = 1 - named;
    }
    VELTA_TRY(secret_then_row(db, secrets, account, existing, entries.password(slot), password, slot, pins));
    // The account is saved by now, so a failed removal does not fail the save: it is logged and
    // the note stays.
    remove_unnamed_entries(db, store, account.id, {entries.password(1 - slot), entries.tokens()});
    return ok();
}

Result<> save_oauth_account(storage::Db& db, CredentialStore& store, const Account& account,
                            const OAuthTokens& tokens) {
    VELTA_ASSIGN_OR_RETURN(auto entries, account_entries(account.id));
    SecretWrites secrets(store);
    secrets.hold(entries.all());
    VELTA_ASSIGN_OR_RETURN(auto existing, storage::db_get_account(db, account.id));
    std::string text = json::to_text(tokens);
    // Tokens have one entry and no slot, so those of an account already on OAuth are overwritten;
    // putting the entry back is what restores them if the row fails. The result is kept so that
    // the text is wiped before an error returns.
    auto written = secret_then_row(db, secrets, account, existing, entries.tokens(), text, std::nullopt, {});
    wipe_secret(text);
    VELTA_TRY(written);
    remove_unnamed_entries(db, store, account.id, {entries.password(0), entries.password(1)});
    return ok();
}

Result<> store_signed_in_tokens(storage::Db& db, CredentialStore& store, std::string_view account_id,
                                const OAuthTokens& tokens) {
    return write_tokens_while_saved(&db, store, account_id, tokens, storage::account_not_found);
}

Result<> store_refreshed_tokens(storage::Db* db, CredentialStore& store, std::string_view account_id,
                                const OAuthTokens& tokens) {
    return write_tokens_while_saved(db, store, account_id, tokens, deleted_during_refresh);
}

}  // namespace velta::accounts
