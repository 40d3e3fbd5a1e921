#pragma once
// The keys of settings sync, derived on the device from the transfer
// identity that holds the directory account's key: every device holding
// that identity derives the same keys; the service never sees them.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <cstddef>
#include <memory>
#include <optional>

#include "core/async.h"
#include "core/result.h"
#include "core/runtime.h"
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

// The local identities and which of them holds the directory account's key.
struct AccountKeyHolders {
    std::vector<transfer::VltrIdentity> identities;
    std::optional<std::size_t> holder;  // the oldest holding it; none: the key is not on this device
};

// Asks the directory for the account's key (none: the account has none yet)
// and reads the local identities on `pool`: reading rebuilds every one's
// post-quantum keys from its seeds. A failed request is the directory
// client's text.
Task<Result<std::optional<AccountKeyHolders>>> find_account_key_holders(std::shared_ptr<storage::Db> db,
                                                                        BlockingExecutor pool,
                                                                        veltatransfer::DirectoryContext ctx,
                                                                        veltatransfer::DirectoryConfig config);

// The sync keys of the identity holding the account's key, or why there are none.
Task<Result<SyncKeysOutcome>> derive_account_sync_keys(std::shared_ptr<storage::Db> db, BlockingExecutor pool,
                                                       veltatransfer::DirectoryContext ctx,
                                                       veltatransfer::DirectoryConfig config);

// The two reasons of unavailability.
std::string no_account_key_text();
std::string key_not_here_text();

}  // namespace velta::sync
