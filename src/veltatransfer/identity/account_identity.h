#pragma once
// An identity that already holds the account key, rebuilt under an address
// for the account-key set-up: the same seeds and creation time, so the same
// public keys; only the address may differ.

#include <string_view>

#include "veltatransfer/identity/identity.h"

namespace velta::transfer {

// The address trimmed of white space and lower-cased (full Unicode).
VltrIdentity identity_from_account_seeds(const VltrIdentity& id, std::string_view email);

}  // namespace velta::transfer
