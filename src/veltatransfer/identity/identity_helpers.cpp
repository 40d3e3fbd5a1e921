/*
 * Moves identities between the database, memory and the front end. A lookup loads the stored
 * identities and compares recomputed fingerprints, while storing derives one identity per address
 * from a shared key set and writes the rows that are new. Database rows hold their own copies of
 * the secret seeds, so the storing code wipes each row when it is finished with it.
 */
#include "veltatransfer/identity/identity_helpers.h"

#include <fmt/format.h>

#include <set>

#include "core/base64.h"
#include "core/ui_language.h"
#include "text/unicode_text.h"
#include "veltatransfer/bundle/public_bundle.h"
#include "veltatransfer/identity/fingerprint.h"
#include "veltatransfer/identity/identity_store.h"

namespace velta::transfer {

Result<std::vector<std::uint8_t>> b64_decode_localized(std::string_view text) {
    Base64Checked decoded = base64_decode_checked(mail::trim_unicode_space(text));
    if (!decoded.fault.empty())
        return AppError::invalid(fmt::format(
            fmt::runtime(localized("base64 invalide: {}", "invalid base64: {}", "Ungültiges Base64: {}")), decoded.fault));
    return std::move(decoded.bytes);
}

Result<VltrIdentity> find_vltr_identity(storage::Db& db, std::string_view fingerprint) {
    // The whole store is rebuilt for one lookup, public keys included, so a caller needing several
    // identities does better to load the list once.
    VELTA_ASSIGN_OR_RETURN(auto all, load_vltr_identities(db));
    auto found = find_identity_by_fingerprint(std::move(all), fingerprint);
    if (!found)
        return AppError::invalid(fmt::format(
            fmt::runtime(localized("identité {} introuvable", "identity {} not found", "Identität {} nicht gefunden")),
            fingerprint));
    return std::move(*found);
}

// Makes a second copy of the four seeds that the identity's own wiping does not reach; the caller
// must pass the row to wipe_identity_row.
storage::VltrIdentityRow vltr_identity_key_record(const VltrIdentity& id) {
    storage::VltrIdentityRow row;
    row.fingerprint = vltr_identity_fingerprint(id);
    row.email = id.email;
    row.created_at = id.created_at;
    std::copy_n(id.x25519_secret.data(), 32, row.x25519_secret.begin());
    std::copy_n(id.mlkem_seed.data(), 64, row.mlkem_seed.begin());
    std::copy_n(id.ed25519_seed.data(), 32, row.ed25519_seed.begin());
    std::copy_n(id.mldsa_seed.data(), 32, row.mldsa_seed.begin());
    return row;
}

VltrIdentityView vltr_identity_view(const VltrIdentity& id) {
    return {vltr_identity_fingerprint(id), vltr_account_key_fingerprint(id), id.email, id.created_at,
            vltr_public_bundle(id)};
}

Result<std::vector<VltrIdentity>> store_transferred_identities(storage::Db& db, const VltrIdentity& key_set,
                                                               const std::vector<std::string>& addresses) {
    // Only the fingerprints are needed from the stored rows, so their seeds are wiped as soon as
    // each text is taken.
    std::set<std::string> known;
    {
        VELTA_ASSIGN_OR_RETURN(auto rows, storage::db_list_vltr_identities(db));
        for (auto& row : rows) {
            known.insert(row.fingerprint);
            wipe_identity_row(row);
        }
    }
    std::vector<VltrIdentity> made;
    made.reserve(addresses.size());
    for (const auto& address : addresses) {
        // The address is part of the fingerprint input, so the same seeds under two different
        // addresses give two separate rows, both with the key set's creation time.
        VltrIdentity id = VltrIdentity::from_seeds(mail::unicode_lower(mail::trim_unicode_space(address)),
                                                   key_set.created_at, key_set.x25519_secret.span(),
                                                   key_set.mlkem_seed.span(), key_set.ed25519_seed.span(),
                                                   key_set.mldsa_seed.span());
        storage::VltrIdentityRow row = vltr_identity_key_record(id);
        if (!known.contains(row.fingerprint)) {
            auto saved = storage::db_save_vltr_identity(db, row);
            // Wiping comes before VELTA_TRY because that macro returns on a failed write, which
            // would leave the seeds in the row.
            wipe_identity_row(row);
            VELTA_TRY(saved);
        } else {
            wipe_identity_row(row);
        }
        // Identities that were already stored are added too, so the result matches the address
        // list in length and order.
        made.push_back(std::move(id));
    }
    return made;
}

}  // namespace velta::transfer
