/*
 * Reads a backup's JSON into seed sets, rebuilds an identity from each and stores those not yet
 * known. Whether one is known is decided by a fingerprint recomputed from the seeds and address,
 * not by anything the input claims. Temporary rows and the parsed seeds are wiped after use.
 */
#include "veltatransfer/identity/identity_import.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include <set>
#include <string>

#include "core/ui_language.h"
#include "json/convert.h"
#include "storage/db/vltr_identities.h"
#include "veltatransfer/identity/fingerprint.h"
#include "veltatransfer/identity/identity.h"
#include "veltatransfer/identity/identity_helpers.h"
#include "veltatransfer/identity/identity_store.h"

namespace velta::transfer {

void wipe_identity_seeds(IdentitySeeds& seeds) {
    for (auto* seed : {&seeds.x25519, &seeds.mlkem, &seeds.ed25519, &seeds.mldsa}) {
        // The bytes are overwritten before clear(), which only sets the size to zero and leaves
        // the old contents in the buffer.
        if (!seed->empty()) OPENSSL_cleanse(seed->data(), seed->size());
        seed->clear();
    }
}

Result<std::int64_t> import_identities(storage::Db& db, const std::vector<IdentitySeeds>& identities) {
    std::set<std::string> known;
    {
        VELTA_ASSIGN_OR_RETURN(auto rows, storage::db_list_vltr_identities(db));
        for (auto& row : rows) {
            known.insert(row.fingerprint);
            wipe_identity_row(row);
        }
    }
    std::int64_t stored = 0;
    for (const auto& seeds : identities) {
        VELTA_ASSIGN_OR_RETURN(auto identity, identity_from_seeds(seeds));
        storage::VltrIdentityRow row = vltr_identity_key_record(identity);
        if (known.contains(row.fingerprint)) {
            wipe_identity_row(row);
            continue;
        }
        auto saved = storage::db_save_vltr_identity(db, row);
        // Makes a repeat within the same list count as known: A, A, B imported into an empty store
        // writes two rows and returns 2.
        known.insert(row.fingerprint);
        wipe_identity_row(row);
        VELTA_TRY(saved);
        ++stored;
    }
    return stored;
}

Result<std::int64_t> import_identity_seeds(storage::Db& db, std::span<const std::uint8_t> backup_text) {
    const std::string_view text(reinterpret_cast<const char*>(backup_text.data()), backup_text.size());
    auto payload = json::from_text<BackupPayload>(text);
    if (!payload.ok())
        return AppError::parse(fmt::format(
            fmt::runtime(localized("copie de la clé : {}", "key copy: {}", "Schlüsselkopie: {}")), payload.error().inner()));
    auto imported = import_identities(db, payload->identities);
    // The result is held back so that the seeds are wiped after a failed import as well. The text
    // in backup_text is read-only here and remains the caller's to clear.
    for (auto& seeds : payload->identities) wipe_identity_seeds(seeds);
    return imported;
}

}  // namespace velta::transfer
