#pragma once
// bridge_host_connect: a pairing text or a code becomes a relay channel; the
// running host is told it is replaced; the channel is joined, the new
// session installed in the host slot and its task started, detached. The
// answer is the new session record.

#include <functional>

#include "bridge/relay_client.h"
#include "core/async.h"
#include "json/value.h"

namespace velta::app {
class AppHandle;
}
namespace velta::platform {
struct Invocation;
}

namespace velta::commands {

Task<void> bridge_host_connect(app::AppHandle& app, platform::Invocation& call);

// {"email", "reason": "google_oauth"} for each account the bridge never
// serves, in the store's order; empty when the store cannot be read. Waits
// on the start-up gate; reads on the blocking pool.
Task<json::Value> bridge_excluded_accounts(app::AppHandle& app);

}  // namespace velta::commands
