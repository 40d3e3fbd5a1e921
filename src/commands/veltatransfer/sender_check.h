#pragma once
// After a package opened: whether the directory publishes the sender's two
// signing keys for the sender's address. A confirmed sender's trust becomes
// "directory"; nothing here ever fails the command or adds an error.

#include <string>

#include "core/async.h"
#include "records/transfer_package.h"
#include "veltatransfer/directory/directory_config.h"
#include "veltatransfer/directory/directory_http.h"
#include "veltatransfer/directory/verified_senders.h"

namespace velta::app {
class AppHandle;
class AppState;
}  // namespace velta::app

namespace velta::commands {

inline constexpr std::chrono::seconds kSenderCheckLimit{5};

// The core: asks once per sender and run (`confirmed` outlives the call),
// within the time limit.
Task<void> upgrade_sender_trust(veltatransfer::DirectoryContext ctx, veltatransfer::DirectoryConfig config,
                                veltatransfer::VerifiedSenders& confirmed, TransferPackageInfo& info);
// For the path commands.
Task<void> verify_package_sender(app::AppHandle& app, app::AppState& state, TransferPackageInfo& info);
// For the base64 commands: never on behalf of a Google OAuth account (or
// one that cannot be read).
Task<void> transfer_open_common(app::AppHandle& app, app::AppState& state, std::string account_id,
                                TransferPackageInfo& info);

}  // namespace velta::commands
