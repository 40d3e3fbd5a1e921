#pragma once
// The pairings that wait for this device's keys, as the directory lists them.

#include <vector>

#include "core/async.h"
#include "records/directory.h"
#include "veltatransfer/directory/directory_config.h"
#include "veltatransfer/directory/directory_failure.h"
#include "veltatransfer/directory/directory_http.h"

namespace velta::veltatransfer {

// GET "/v1/pairing/pending" at the directory with the identity token; the
// pairings in the directory's order.
Task<DirectoryResult<std::vector<PendingPairing>>> directory_pending_pairings(DirectoryContext ctx,
                                                                             DirectoryConfig config);

}  // namespace velta::veltatransfer
