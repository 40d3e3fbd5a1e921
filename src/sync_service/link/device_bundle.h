#pragma once
// The setup one device hands to another: built from the offering device's
// accounts (with their stored passwords and OAuth tokens), signatures,
// transfer identities and synced preferences; checked whole, then written on
// the joining device: the secrets first, then the rest in one transaction
// with the directory session it was issued.
//
// Never in the bundle: the directory session token or account id, the mail
// API's settings or key, prefs_local, the sync state, the database key.

#include <optional>
#include <string>

#include "core/credential_store.h"
#include "core/result.h"
#include "records/sync.h"
#include "storage/db.h"

namespace velta::sync {

Result<DeviceBundle> build_device_bundle(storage::Db& db, CredentialStore& store, std::string directory_base_url);

// Every field checked before anything is written: the version, every
// identity's seed widths, every account record and every signature's
// account among the bundle's accounts.
Result<> check_device_bundle(const DeviceBundle& bundle);

// The directory session the service issued to the joining device.
struct LinkedSession {
    std::string api_base;  // as the join used it
    std::string builtin_api_base;
    std::string session_token;
    std::optional<std::string> account_id;
};

// Checks, then hands the accounts to their owner (accounts/account_arrivals.h):
// their passwords and OAuth tokens in the credential store, then their rows
// with identities (only new fingerprints), signatures, prefs, the emptied
// sync state and the directory settings in one transaction. Any failure
// leaves the database and the credential store as they were: each secret
// written is put back (removed when it was new).
Result<BundleImportCounts> apply_device_bundle(storage::Db& db, CredentialStore& store, const DeviceBundle& bundle,
                                               const LinkedSession& session);

// Overwrites every password, token and seed of the bundle.
void wipe_device_bundle(DeviceBundle& bundle);

}  // namespace velta::sync
