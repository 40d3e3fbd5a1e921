/*
 * Rebuilds identities from database rows and picks one out by fingerprint. Loading derives the
 * public keys again from the seeds, and the search hashes those keys rather than using the
 * fingerprint held in the row. Seeds exist twice for a moment while loading, until the row's copy
 * is wiped.
 */
#include "veltatransfer/identity/identity_store.h"

#include <openssl/crypto.h>

#include "storage/db/vltr_identities.h"
#include "veltatransfer/identity/fingerprint.h"

namespace velta::transfer {

void wipe_identity_row(storage::VltrIdentityRow& row) {
    OPENSSL_cleanse(row.x25519_secret.data(), row.x25519_secret.size());
    OPENSSL_cleanse(row.mlkem_seed.data(), row.mlkem_seed.size());
    OPENSSL_cleanse(row.ed25519_seed.data(), row.ed25519_seed.size());
    OPENSSL_cleanse(row.mldsa_seed.data(), row.mldsa_seed.size());
}

Result<std::vector<VltrIdentity>> load_vltr_identities(storage::Db& db) {
    VELTA_ASSIGN_OR_RETURN(auto rows, storage::db_list_vltr_identities(db));
    std::vector<VltrIdentity> out;
    out.reserve(rows.size());
    for (auto& row : rows) {
        out.push_back(VltrIdentity::from_seeds(std::move(row.email), std::move(row.created_at), row.x25519_secret,
                                               row.mlkem_seed, row.ed25519_seed, row.mldsa_seed));
        // The row's seeds are copied into the identity; the row's own copy goes.
        wipe_identity_row(row);
    }
    return out;
}

std::optional<VltrIdentity> find_identity_by_fingerprint(std::vector<VltrIdentity>&& identities,
                                                         std::string_view fingerprint) {
    // Taking the list into a local destroys the identities that did not match on return, instead
    // of leaving them in the caller's vector.
    std::vector<VltrIdentity> list = std::move(identities);
    for (auto& id : list)
        if (vltr_identity_fingerprint(id) == fingerprint) return std::move(id);
    return std::nullopt;
}

}  // namespace velta::transfer
