#pragma once
// Identities received from another device (a key backup or a device
// bundle): only those whose fingerprint is new here are stored; stored
// identities are never changed or removed.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/keys.h"
#include "storage/db.h"

namespace velta::transfer {

// Overwrites the four seeds with zeros.
void wipe_identity_seeds(IdentitySeeds& seeds);

// In list order: a seed of the wrong size or a failed write ends the import,
// the identities stored before it stay. Answers how many were stored.
Result<std::int64_t> import_identities(storage::Db& db, const std::vector<IdentitySeeds>& identities);

// The opened text of a key backup ("key copy: {}", parse kind, when it does
// not read as one), imported by the rule above.
Result<std::int64_t> import_identity_seeds(storage::Db& db, std::span<const std::uint8_t> backup_text);

}  // namespace velta::transfer
