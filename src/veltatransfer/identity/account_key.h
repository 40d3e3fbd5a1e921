#pragma once
// How the local identities relate to the key the directory account holds.
// An identity's key text is the standard base64 of its Ed25519 public key;
// it is compared with the account's "ed25519" texts exactly, case included.

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "records/directory.h"
#include "records/transfer.h"
#include "veltatransfer/identity/identity.h"

namespace velta::transfer {

std::string identity_key_text(const VltrIdentity& id);

// The first identity, in list order, holding the account's current key;
// none when the account has no key.
const VltrIdentity* find_identity_by_account_key(const std::vector<VltrIdentity>& identities,
                                                 const AccountView& account);

// The account key's state as the front end shows it; every view it holds
// signs a fresh bundle.
AccountKeyStatus resolve_account_key(const std::vector<VltrIdentity>& identities, const AccountView& account);

// True for an identity holding the account's current or a retired key,
// false for one registered as a device of an address; any other identity is
// refused with an invalid-kind error.
Result<bool> identity_account_key_status(const AccountView& account, const VltrIdentity& id);

}  // namespace velta::transfer
