#pragma once
// What a watch session reports to its watcher's front end: the server
// reachable again once connected, and each refusal or loss.

#include <optional>
#include <string_view>

#include "mail/engine/engine_handle.h"
#include "core/async.h"
#include "core/cancel_token.h"
#include "core/clock.h"
#include "mail/watch/watch_outcome.h"
#include "records/account.h"

namespace velta::mail {

using SessionStart = std::optional<SteadyTime>;

// The events of one report (see WatchEvent); `message` only for refusals.
void emit_watch_event(const EngineHandle& app, const Account& account, WatchEvent event, std::string_view message);

// Called by a session right after it connected.
void mark_watcher_connected(const EngineHandle& app, const Account& account, const CancelToken& token,
                            WatchBackoff& backoff, SessionStart& start);

}  // namespace velta::mail
