#pragma once
// The key backup: every transfer identity, oldest first, as a backup
// payload sealed in a password envelope whose context is the directory
// account id. The payload text exists only in wiped buffers.

#include <optional>
#include <string>

#include "core/async.h"
#include "core/result.h"
#include "core/runtime.h"
#include "storage/db.h"
#include "veltatransfer/directory/directory_config.h"
#include "veltatransfer/directory/directory_http.h"

namespace velta::sync {

inline constexpr std::string_view kDirectoryAccountIdSetting = "directory_account_id";

// The envelope text; none when the account key is not on this device (not
// signed in, no stored account id, no key on the account, the key
// elsewhere). A database, directory or sealing failure is an error of its
// own, so it is never shown as a missing key.
Task<Result<std::optional<std::string>>> build_key_backup(std::shared_ptr<storage::Db> db, BlockingExecutor pool,
                                                          veltatransfer::DirectoryContext ctx,
                                                          veltatransfer::DirectoryConfig config, std::string password);

// The refusal of key_backup_enable when there is no backup to send.
AppError key_not_on_device_error();

}  // namespace velta::sync
