#pragma once
// Where the sign-in and the password change meet the key backup and the
// settings sync: after a sign-in the backup is uploaded afresh when this
// device holds the account key, or restored with the typed password when it
// does not; a password change seals a fresh backup with the new password.
// The image-token refill is scheduled after a sign-in.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "records/directory.h"
#include "records/sync.h"
#include "storage/db.h"
#include "commands/veltatransfer/directory_call.h"
#include "commands/veltatransfer/secret_text.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

// Always an outcome, never a failure of the sign-in.
Task<DirectoryLoginOutcome> login_key_backup_step(app::AppHandle& app, DirectoryCall call, SecretText password);

// The backup sealed with `password`, or none when it cannot be built.
Task<std::optional<std::string>> password_change_backup(app::AppHandle& app, const DirectoryCall& call,
                                                        const SecretText& password);

// The refill of anonymous image tokens, 5 to 30 s after a sign-in.
void after_directory_login(app::AppHandle& app, std::shared_ptr<storage::Db> db);

// The items the settings sync would send, for the data export.
Task<Result<std::vector<Plain>>> export_sync_items(app::AppHandle& app, std::shared_ptr<storage::Db> db);

}  // namespace velta::commands
