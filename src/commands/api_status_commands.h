#pragma once
// Whether the maker's mail API answers at the configured base, its version
// and, with a credential, the user's usage; and the re-evaluation of the
// credential that starts a token refill when there is one.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

// {} -> ApiStatus. Network and service failures end up in its error.
Task<void> api_status(app::AppHandle& app, platform::Invocation& call);
// {} -> whether a bearer exists; with one, schedules a refill in 5 to 30 s.
Task<void> api_access_refresh(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
