#pragma once
// The sending and receiving ends of a key transfer at the directory:
// registering a pairing with the receiving device's one-time public keys,
// and delivering the sealed identity to one pairing.

#include <string>

#include "core/async.h"
#include "records/directory.h"
#include "veltatransfer/directory/directory_config.h"
#include "veltatransfer/directory/directory_failure.h"
#include "veltatransfer/directory/directory_http.h"

namespace velta::veltatransfer {

// POST "/v1/pairing" with {"ephPub"}; the reply's string "pairingId".
Task<DirectoryResult<std::string>> directory_start_pairing(DirectoryContext ctx, DirectoryConfig config,
                                                          EphPub eph_pub);

// POST "/v1/pairing/{id}/deliver" with {"envelope"}, the id as one path
// segment; any success status will do, its body is not read.
Task<DirectoryResult<Unit>> directory_deliver_pairing(DirectoryContext ctx, DirectoryConfig config,
                                                      std::string pairing_id, Envelope envelope);

// GET "/v1/pairing/{id}" at the directory with the identity token: the
// pairing with its envelope once the other device delivered.
Task<DirectoryResult<PairingState>> directory_poll_pairing(DirectoryContext ctx, DirectoryConfig config,
                                                           std::string pairing_id);

// DELETE "/v1/pairing/{id}"; best effort: every failure is dropped.
Task<void> directory_forget_pairing(DirectoryContext ctx, DirectoryConfig config, std::string pairing_id);

}  // namespace velta::veltatransfer
