/*
 * Removes a list of entries from the keyring, then the account's note, with one version that
 * answers failures and one that logs them. Both expect the caller to hold the entries.
 */
#include "accounts/unnamed_entries.h"

#include "accounts/account_notes.h"
#include "core/log.h"
#include "core/wipe_secret.h"

namespace velta::accounts {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::accounts";

}  // namespace

Result<std::size_t> remove_account_entries(storage::Db& db, CredentialStore& store, std::string_view account_id,
                                           const std::vector<std::string>& entries) {
    std::size_t dropped = 0;
    Result<> first = ok();
    for (const auto& entry : entries) {
        auto there = store.get(kCredentialService, entry);
        // An entry that is not there is neither counted nor a failure, so a removal cut short can
        // be run again.
        if (there.ok() && !*there) continue;
        if (there.ok()) wipe_secret(**there);
        // A failed read counts as a failed removal, since the entry may still be there. The loop
        // goes on to the others and keeps the first error.
        auto removed = there.ok() ? store.remove(kCredentialService, entry) : Result<>(there.error());
        if (removed.ok()) {
            ++dropped;
        } else if (first.ok()) {
            first = removed;
        }
    }
    VELTA_TRY(first);
    VELTA_TRY(forget_account_secrets_note(db, account_id));
    return dropped;
}

void remove_unnamed_entries(storage::Db& db, CredentialStore& store, std::string_view account_id,
                            const std::vector<std::string>& entries) {
    if (auto removed = remove_account_entries(db, store, account_id, entries); !removed.ok())
        log::warn(kLog, "secret ou note laissé à {} pour le prochain démarrage : {}", account_id, removed.error().text());
}

}  // namespace velta::accounts
