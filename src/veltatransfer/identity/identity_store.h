#pragma once
// The stored identities, rebuilt from their seeds, and the lookup by
// fingerprint (exact text: no trimming, no change of case).

#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "storage/db.h"
#include "storage/db/vltr_identities.h"
#include "veltatransfer/identity/identity.h"

namespace velta::transfer {

// Overwrites the row's four seeds with zeros.
void wipe_identity_row(storage::VltrIdentityRow& row);

// Oldest first; a database error (a corrupt seed width among them) is
// passed on and nothing is returned.
Result<std::vector<VltrIdentity>> load_vltr_identities(storage::Db& db);
// The first whose recomputed fingerprint equals `fingerprint`; the others
// are discarded with their secrets.
std::optional<VltrIdentity> find_identity_by_fingerprint(std::vector<VltrIdentity>&& identities,
                                                         std::string_view fingerprint);

}  // namespace velta::transfer
