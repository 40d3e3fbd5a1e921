#include "accounts/account_sweep.h"

#include <openssl/crypto.h>

#include <optional>
#include <string>

#include "accounts/account_entries.h"
#include "accounts/account_notes.h"
#include "storage/db/accounts.h"

namespace velta::accounts {

namespace {

// The entry the row names: the tokens of an OAuth account, the password
// slot of a password one; none without a row.
Result<std::optional<std::string>> named_entry(storage::Db& db, std::string_view account_id) {
    VELTA_ASSIGN_OR_RETURN(auto row, storage::db_get_account(db, account_id));
    if (!row) return std::optional<std::string>();
    if (row->auth_method == AuthMethod::Oauth) return std::optional<std::string>(tokens_entry(account_id));
    VELTA_ASSIGN_OR_RETURN(int slot, storage::db_password_slot(db, account_id));
    return std::optional<std::string>(password_entry(account_id, slot));
}

}  // namespace

Result<std::size_t> sweep_account_secrets(storage::Db& db, CredentialStore& store) {
    VELTA_ASSIGN_OR_RETURN(auto noted, noted_account_secrets(db));
    std::size_t dropped = 0;
    Result<> first = ok();
    const auto failed = [&](AppError e) {
        if (first.ok()) first = std::move(e);
    };
    for (const auto& id : noted) {
        const auto entries = account_entries(id);
        auto held = store.entry_locks().hold(entries);
        auto named = named_entry(db, id);
        if (!named.ok()) {
            failed(named.error());
            continue;
        }
        bool all_gone = true;
        for (const auto& entry : entries) {
            if (entry == *named) continue;
            auto there = store.get(kCredentialService, entry);
            if (there.ok() && !*there) continue;
            if (there.ok()) OPENSSL_cleanse((*there)->data(), (*there)->size());
            auto removed = there.ok() ? store.remove(kCredentialService, entry) : Result<>(there.error());
            if (removed.ok()) {
                ++dropped;
            } else {
                all_gone = false;
                failed(removed.error());
            }
        }
        // Forgotten while its entries are held: a writer of the id waits for them.
        if (all_gone)
            if (auto forgotten = forget_account_secrets_note(db, id); !forgotten.ok()) failed(forgotten.error());
    }
    VELTA_TRY(first);
    return dropped;
}

}  // namespace velta::accounts
