#include "accounts/account_arrivals.h"

#include <optional>
#include <string>

#include "accounts/account_entries.h"
#include "accounts/account_moves.h"
#include "accounts/account_notes.h"
#include "accounts/unnamed_entries.h"
#include "core/secret_writes.h"
#include "core/wipe_secret.h"
#include "json/convert.h"
#include "storage/db/accounts.h"

namespace velta::accounts {

namespace {

// What one arriving account does to its entries: the slot its row is to
// name (none: as it is), the entries it no longer names.
struct EntryPlan {
    std::optional<int> slot;
    bool drop_pins = false;
    std::vector<std::string> unnamed;
};

// The entries of an account held here that the arriving settings move away
// from: the row is to name the other password slot, emptied now (a
// password brought goes there), and the slot named before and the tokens
// are left unnamed. An account new here starts with empty entries when this
// store noted its id (what a deletion cut short left: never given for the
// arriving servers); an id never noted here may be another profile's, whose
// entries stay. A secret brought is written by the caller.
Result<EntryPlan> plan_entries(storage::Db& db, CredentialStore& store, const AccountEntries& entries,
                               const Account& arriving, bool was_noted, bool brings_password, bool brings_tokens) {
    EntryPlan plan;
    const std::string& id = arriving.id;
    VELTA_ASSIGN_OR_RETURN(auto here, storage::db_get_account(db, id));
    if (!here) {
        plan.drop_pins = true;
        if (brings_password) plan.slot = 0;
        if (was_noted)
            for (const auto& entry : entries.all())
                if (!(brings_password && entry == entries.password(0)) && !(brings_tokens && entry == entries.tokens()))
                    VELTA_TRY(store.remove(kCredentialService, entry));
        return plan;
    }
    VELTA_ASSIGN_OR_RETURN(int named, storage::db_password_slot(db, id));
    const bool moved = moves_away(*here, arriving);
    plan.drop_pins = storage::server_settings_differ(*here, arriving);
    if (!moved && !brings_password) return plan;
    plan.slot = 1 - named;
    plan.unnamed.push_back(entries.password(named));
    if (moved && !brings_tokens) plan.unnamed.push_back(entries.tokens());
    if (!brings_password) VELTA_TRY(store.remove(kCredentialService, entries.password(1 - named)));
    return plan;
}

// Noted before anything is written; whether it was noted already.
Result<bool> note_arrival(storage::Db& db, std::string_view account_id) {
    VELTA_ASSIGN_OR_RETURN(bool was_noted, account_secrets_noted(db, account_id));
    VELTA_TRY(note_account_secrets(db, account_id));
    return was_noted;
}

}  // namespace

Result<> apply_account_from_elsewhere(storage::Db& db, CredentialStore& store, const Account& arriving) {
    VELTA_ASSIGN_OR_RETURN(auto entries, account_entries(arriving.id));
    auto held = store.entry_locks().hold(entries.all());
    VELTA_ASSIGN_OR_RETURN(bool was_noted, note_arrival(db, arriving.id));
    VELTA_ASSIGN_OR_RETURN(EntryPlan plan, plan_entries(db, store, entries, arriving, was_noted, false, false));
    VELTA_TRY(storage::db_save_account(db, arriving, plan.drop_pins, plan.slot));
    remove_unnamed_entries(db, store, arriving.id, plan.unnamed);
    return ok();
}

Result<> apply_bundled_accounts(storage::Db& db, CredentialStore& store, const std::vector<BundledAccount>& accounts,
                                const std::function<Result<>(storage::Connection&)>& rest) {
    std::vector<AccountEntries> entries;
    std::vector<std::string> names;
    for (const auto& entry : accounts) {
        VELTA_ASSIGN_OR_RETURN(auto named, account_entries(entry.account.id));
        for (auto& name : named.all()) names.push_back(std::move(name));
        entries.push_back(std::move(named));
    }
    // Taken at once: another apply naming the same accounts in another
    // order cannot hold one of them while this one holds another.
    SecretWrites secrets(store);
    secrets.hold(names);
    std::vector<bool> noted;
    for (const auto& entry : accounts) {
        VELTA_ASSIGN_OR_RETURN(bool was_noted, note_arrival(db, entry.account.id));
        noted.push_back(was_noted);
    }
    std::vector<EntryPlan> plans;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const auto& entry = accounts[i];
        VELTA_ASSIGN_OR_RETURN(EntryPlan plan, plan_entries(db, store, entries[i], entry.account, noted[i],
                                                            entry.password.has_value(), entry.oauth.has_value()));
        if (entry.password) VELTA_TRY(secrets.set(entries[i].password(*plan.slot), *entry.password));
        if (entry.oauth) {
            std::string text = json::to_text(*entry.oauth);
            auto written = secrets.set(entries[i].tokens(), text);
            wipe_secret(text);
            VELTA_TRY(written);
        }
        plans.push_back(std::move(plan));
    }
    VELTA_TRY(db.with_connection([&](storage::Connection& c) -> Result<> {
        return storage::with_transaction(c, [&]() -> Result<> {
            for (std::size_t i = 0; i < accounts.size(); ++i)
                VELTA_TRY(storage::db_save_account(c, accounts[i].account, plans[i].drop_pins, plans[i].slot));
            return rest(c);
        });
    }));
    secrets.keep();
    for (std::size_t i = 0; i < accounts.size(); ++i)
        remove_unnamed_entries(db, store, accounts[i].account.id, plans[i].unnamed);
    return ok();
}

}  // namespace velta::accounts
