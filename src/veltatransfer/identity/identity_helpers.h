#pragma once
// What the transfer and directory commands share around the local
// identities: the lookup by fingerprint, the stored row, the front end's
// view, and the base64 reading of command arguments.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/transfer.h"
#include "storage/db.h"
#include "storage/db/vltr_identities.h"
#include "veltatransfer/identity/identity.h"

namespace velta::transfer {

// decode_base64_text as an invalid-kind error ("Ungültiges Base64: {}" in German).
Result<std::vector<std::uint8_t>> b64_decode_localized(std::string_view text);
// "identity {} not found" (invalid kind) with the text as passed.
Result<VltrIdentity> find_vltr_identity(storage::Db& db, std::string_view fingerprint);
storage::VltrIdentityRow vltr_identity_key_record(const VltrIdentity& id);
// Signs a fresh bundle every time.
VltrIdentityView vltr_identity_view(const VltrIdentity& id);

// The template's key set under each address (trimmed, lower-cased), in the
// given order, one identity per address; only fingerprints not stored
// before the call are written. Rows written before a failing write stay.
Result<std::vector<VltrIdentity>> store_transferred_identities(storage::Db& db, const VltrIdentity& key_set,
                                                               const std::vector<std::string>& addresses);

}  // namespace velta::transfer
