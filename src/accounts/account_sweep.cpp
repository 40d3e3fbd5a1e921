#include "accounts/account_sweep.h"

#include <optional>
#include <string>

#include "accounts/account_entries.h"
#include "accounts/account_notes.h"
#include "accounts/unnamed_entries.h"
#include "storage/db/accounts.h"

namespace velta::accounts {

namespace {

// The entry the row names: the tokens of an OAuth account, the password
// slot of a password one; none without a row.
Result<std::optional<std::string>> named_entry(storage::Db& db, const AccountEntries& entries,
                                               std::string_view account_id) {
    VELTA_ASSIGN_OR_RETURN(auto row, storage::db_get_account(db, account_id));
    if (!row) return std::optional<std::string>();
    if (row->auth_method == AuthMethod::Oauth) return std::optional<std::string>(entries.tokens());
    VELTA_ASSIGN_OR_RETURN(int slot, storage::db_password_slot(db, account_id));
    return std::optional<std::string>(entries.password(slot));
}

// The entries of one noted account its row does not name, then its note.
Result<std::size_t> sweep_one(storage::Db& db, CredentialStore& store, std::string_view account_id) {
    auto entries = account_entries(account_id);
    // Noted by an earlier build: such an id names none of its own, and the
    // note has nothing left to wait for.
    if (!entries.ok()) {
        VELTA_TRY(forget_account_secrets_note(db, account_id));
        return std::size_t{0};
    }
    auto held = store.entry_locks().hold(entries->all());
    VELTA_ASSIGN_OR_RETURN(auto named, named_entry(db, *entries, account_id));
    std::vector<std::string> unnamed;
    for (auto& entry : entries->all())
        if (entry != named) unnamed.push_back(std::move(entry));
    // Forgotten while its entries are held: a writer of the id waits for them.
    return remove_account_entries(db, store, account_id, unnamed);
}

}  // namespace

Result<std::size_t> sweep_account_secrets(storage::Db& db, CredentialStore& store) {
    VELTA_ASSIGN_OR_RETURN(auto noted, noted_account_secrets(db));
    std::size_t dropped = 0;
    Result<> first = ok();
    for (const auto& id : noted) {
        auto swept = sweep_one(db, store, id);
        if (swept.ok()) {
            dropped += *swept;
        } else if (first.ok()) {
            first = swept.error();
        }
    }
    VELTA_TRY(first);
    return dropped;
}

}  // namespace velta::accounts
