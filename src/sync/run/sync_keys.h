#pragma once
// The keys of settings sync, derived on the device from the transfer
// identity that holds the directory account's key: every device holding
// that identity derives the same keys; the service never sees them.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "storage/db.h"
#include "veltatransfer/directory/directory_config.h"
#include "veltatransfer/directory/directory_http.h"
#include "veltatransfer/identity/identity.h"
#include "veltatransfer/pqc/secret_array.h"

namespace velta::sync {

struct SyncKeys {
    std::string key_id;  // 16 lower-case hex digits: SHA-256(encryption key), first 8 bytes
    transfer::SecretArray<32> encryption_key;
    transfer::SecretArray<32> identifier_key;
};

// Why this device cannot sync, worded for the user.
struct SyncUnavailable {
    std::string reason;
};

using SyncKeysOutcome = std::variant<SyncKeys, SyncUnavailable>;

SyncKeys derive_sync_keys(const transfer::VltrIdentity& identity);

// The oldest of `identities` holding the directory account's Ed25519 key
// (base64 as the directory gives it), or none.
const transfer::VltrIdentity* identity_holding_account_key(const std::vector<transfer::VltrIdentity>& identities,
                                                           std::string_view account_key);

// Asks the directory for the account's key and looks for the oldest local
// identity holding it. A failed request is the directory client's text.
Task<Result<SyncKeysOutcome>> derive_account_sync_keys(storage::Db& db, veltatransfer::DirectoryContext ctx,
                                                       veltatransfer::DirectoryConfig config);

// The two reasons of unavailability.
std::string no_account_key_text();
std::string key_not_here_text();

}  // namespace velta::sync
