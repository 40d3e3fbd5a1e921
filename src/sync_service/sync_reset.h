#pragma once
// Emptying the sync service's store after the account key was replaced:
// items sealed under the old key must not stay beside the new ones, or
// devices still holding the old key go on syncing with them. The setting
// "sync_reset_pending" marks a reset not yet confirmed by the service; a
// sync run sends it first while it is set.

#include <string_view>

#include "core/async.h"
#include "core/result.h"
#include "storage/db.h"
#include "veltatransfer/directory/directory_config.h"
#include "veltatransfer/directory/directory_failure.h"
#include "veltatransfer/directory/directory_http.h"

namespace velta::sync {

inline constexpr std::string_view kSyncResetPendingSetting = "sync_reset_pending";

Result<> mark_sync_reset_pending(storage::Db& db);
bool sync_reset_is_pending(storage::Db& db);
// The emptied sync state and the cleared mark, in one write.
Result<> finish_sync_reset(storage::Db& db);

// DELETE "/v1/sync" at the account service with the session token.
Task<veltatransfer::DirectoryResult<Unit>> sync_reset_request(veltatransfer::DirectoryContext ctx,
                                                              veltatransfer::DirectoryConfig config);

}  // namespace velta::sync
