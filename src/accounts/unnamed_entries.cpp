#include "accounts/unnamed_entries.h"

#include "accounts/account_notes.h"
#include "core/log.h"

namespace velta::accounts {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::accounts";

}  // namespace

void remove_unnamed_entries(storage::Db& db, CredentialStore& store, std::string_view account_id,
                            const std::vector<std::string>& entries) {
    bool all_gone = true;
    for (const auto& entry : entries) {
        if (auto removed = store.remove(kCredentialService, entry); !removed.ok()) {
            all_gone = false;
            log::warn(kLog, "secret laissé à {} pour le prochain démarrage : {}", account_id, removed.error().text());
        }
    }
    if (!all_gone) return;
    if (auto forgotten = forget_account_secrets_note(db, account_id); !forgotten.ok())
        log::warn(kLog, "note des secrets de {} laissée : {}", account_id, forgotten.error().text());
}

}  // namespace velta::accounts
