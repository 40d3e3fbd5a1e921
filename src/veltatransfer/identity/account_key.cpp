/*
 * Matches the identities on this device against an account's published key, its earlier keys and
 * its devices. The account key is compared by the base64 text of its Ed25519 public key, while
 * devices and the legacy list go by fingerprint.
 */
#include "veltatransfer/identity/account_key.h"

#include "core/base64.h"
#include "core/ui_language.h"
#include "text/unicode_text.h"
#include "veltatransfer/identity/fingerprint.h"
#include "veltatransfer/identity/identity_helpers.h"

namespace velta::transfer {

std::string identity_key_text(const VltrIdentity& id) { return base64_encode(id.ed25519_public); }

// The pointer refers into the caller's vector and holds only while that vector is unchanged; null
// means no account key or no holder here.
const VltrIdentity* find_identity_by_account_key(const std::vector<VltrIdentity>& identities,
                                                 const AccountView& account) {
    if (!account.key) return nullptr;
    for (const auto& id : identities)
        if (identity_key_text(id) == account.key->ed25519) return &id;
    return nullptr;
}

AccountKeyStatus resolve_account_key(const std::vector<VltrIdentity>& identities, const AccountView& account) {
    AccountKeyStatus status;
    status.published = account.key.has_value();
    if (const VltrIdentity* holder = find_identity_by_account_key(identities, account)) {
        status.on_device = true;
        status.key_fingerprint = vltr_account_key_fingerprint(*holder);
    }
    for (const auto& address : account.addresses) {
        // Unverified addresses are left out entirely, rather than listed as unpublished.
        if (!address.verified) continue;
        bool published = false;
        if (account.key)
            for (const auto& e : account.key->emails)
                published = published || mail::ascii_lower(e) == mail::ascii_lower(address.email);
        status.addresses.push_back({address.email, published});
    }
    // Everything but the holder of the account key is legacy. With no holder there is no
    // fingerprint to compare, so all identities are listed.
    for (const auto& id : identities)
        if (!status.key_fingerprint || vltr_account_key_fingerprint(id) != *status.key_fingerprint)
            status.legacy.push_back(vltr_identity_view(id));
    return status;
}

// True means a current or earlier account key, false a key known only from a device entry, and an
// error a key the account does not know. Account keys are checked first, so a key found in both
// places gives true.
Result<bool> identity_account_key_status(const AccountView& account, const VltrIdentity& id) {
    const std::string key = identity_key_text(id);
    if (account.key && account.key->ed25519 == key) return true;
    for (const auto& previous : account.previous_keys)
        if (previous.ed25519 == key) return true;
    const std::string fingerprint = vltr_identity_fingerprint(id);
    for (const auto& address : account.addresses)
        for (const auto& device : address.devices)
            if (device.fingerprint == fingerprint) return false;
    return AppError::invalid(std::string(localized("clé reçue inconnue du compte — transfert rejeté",
                                                   "received key unknown to the account — transfer rejected",
                                                   "Empfangener Schlüssel ist dem Konto unbekannt – Übertragung abgelehnt")));
}

}  // namespace velta::transfer
