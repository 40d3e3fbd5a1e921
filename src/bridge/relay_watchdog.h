#pragma once
// A watchdog over one relay operation (an upgrade, a close, a request):
// `on_fire` runs when the deadline passes or `cancel` is raised, unless
// `done` is raised first. It runs on the operation's strand, so the check
// and `on_fire` never interleave with the operation's end. `done` is a level
// signal: raised before the watchdog starts, it still ends it at once.

#include <functional>
#include <memory>

#include "core/async.h"
#include "core/cancel_token.h"
#include "core/clock.h"

namespace velta::bridge {

Task<void> relay_watchdog(std::shared_ptr<Timer> timer, SteadyTime deadline, CancelToken done, CancelToken cancel,
                          std::function<void()> on_fire);

}  // namespace velta::bridge
