#include "accounts/account_arrivals.h"

#include <openssl/crypto.h>

#include <optional>
#include <string>

#include "accounts/account_entries.h"
#include "accounts/account_id_check.h"
#include "accounts/account_notes.h"
#include "accounts/unnamed_entries.h"
#include "core/secret_writes.h"
#include "json/convert.h"
#include "storage/db/accounts.h"

namespace velta::accounts {

namespace {

// True when the secrets saved here were given for something else than
// where the arriving settings sign in. Turning the allowance off only asks
// for more of the same servers.
bool moves_away(const Account& here, const Account& arriving) {
    return here.imap_host != arriving.imap_host || here.imap_port != arriving.imap_port ||
           here.imap_security != arriving.imap_security || here.smtp_host != arriving.smtp_host ||
           here.smtp_port != arriving.smtp_port || here.smtp_security != arriving.smtp_security ||
           here.protocol != arriving.protocol || here.auth_method != arriving.auth_method ||
           here.provider != arriving.provider || (arriving.allow_invalid_certs && !here.allow_invalid_certs);
}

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
// are left unnamed. A secret brought is written by the caller.
Result<EntryPlan> plan_entries(storage::Db& db, CredentialStore& store, const Account& arriving, bool brings_password,
                               bool brings_tokens) {
    EntryPlan plan;
    const std::string& id = arriving.id;
    VELTA_ASSIGN_OR_RETURN(auto here, storage::db_get_account(db, id));
    if (!here) {
        plan.drop_pins = true;
        if (brings_password) plan.slot = 0;
        return plan;
    }
    VELTA_ASSIGN_OR_RETURN(int named, storage::db_password_slot(db, id));
    const bool moved = moves_away(*here, arriving);
    plan.drop_pins = storage::server_settings_differ(*here, arriving);
    if (!moved && !brings_password) return plan;
    plan.slot = 1 - named;
    plan.unnamed.push_back(password_entry(id, named));
    if (moved && !brings_tokens) plan.unnamed.push_back(tokens_entry(id));
    if (!brings_password) VELTA_TRY(store.remove(kCredentialService, password_entry(id, 1 - named)));
    return plan;
}

void cleanse(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

}  // namespace

Result<> apply_account_from_elsewhere(storage::Db& db, CredentialStore& store, const Account& arriving) {
    VELTA_TRY(check_account_id(arriving.id));
    auto held = store.entry_locks().hold(account_entries(arriving.id));
    VELTA_TRY(note_account_secrets(db, arriving.id));
    VELTA_ASSIGN_OR_RETURN(EntryPlan plan, plan_entries(db, store, arriving, false, false));
    VELTA_TRY(storage::db_save_account(db, arriving, plan.drop_pins, plan.slot));
    remove_unnamed_entries(db, store, arriving.id, plan.unnamed);
    return ok();
}

Result<> apply_bundled_accounts(storage::Db& db, CredentialStore& store, const std::vector<BundledAccount>& accounts,
                                const std::function<Result<>(storage::Connection&)>& rest) {
    std::vector<std::string> entries;
    for (const auto& entry : accounts) {
        VELTA_TRY(check_account_id(entry.account.id));
        for (auto& name : account_entries(entry.account.id)) entries.push_back(std::move(name));
    }
    // Taken at once: another apply naming the same accounts in another
    // order cannot hold one of them while this one holds another.
    SecretWrites secrets(store);
    secrets.hold(entries);
    for (const auto& entry : accounts) VELTA_TRY(note_account_secrets(db, entry.account.id));
    std::vector<EntryPlan> plans;
    for (const auto& entry : accounts) {
        VELTA_ASSIGN_OR_RETURN(
            EntryPlan plan, plan_entries(db, store, entry.account, entry.password.has_value(), entry.oauth.has_value()));
        if (entry.password) VELTA_TRY(secrets.set(password_entry(entry.account.id, *plan.slot), *entry.password));
        if (entry.oauth) {
            std::string text = json::to_text(*entry.oauth);
            auto written = secrets.set(tokens_entry(entry.account.id), text);
            cleanse(text);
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
