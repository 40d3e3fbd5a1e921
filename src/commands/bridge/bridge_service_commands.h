#pragma once
// What the desktop needs of the maker's API to pair with a web client: a
// short code turned into a relay channel, a ticket for a channel, and the
// relay's address.

#include <string>

#include "commands/veltatransfer/directory_call.h"
#include "core/async.h"
#include "core/result.h"

namespace velta::app {
class AppHandle;
}
namespace velta::platform {
struct Invocation;
}

namespace velta::commands {

Task<void> bridge_resolve(app::AppHandle& app, platform::Invocation& call);
Task<void> bridge_ticket(app::AppHandle& app, platform::Invocation& call);
Task<void> bridge_endpoint(app::AppHandle& app, platform::Invocation& call);

// POST /v1/bridge/resolve with the code as typed: the channel, or the
// finished text.
Task<Result<std::string>> bridge_resolve_code(const DirectoryCall& dir, std::string code);

// Refuses an API base in clear to anything but loopback: the session token
// would travel unencrypted.
Result<> bridge_check_api_base(const veltatransfer::DirectoryConfig& config);

}  // namespace velta::commands
