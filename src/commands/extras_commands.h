/*
 * Declares command handlers that answer through `call`. They are coroutines holding references to
 * `app` and `call`, so both must outlive the returned task.
 */
#pragma once
// The reader's reaction and invitation commands.

#include "app/app_handle.h"
#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::commands {

Task<void> send_reaction(app::AppHandle& app, platform::Invocation& call);
Task<void> message_reactions(app::AppHandle& app, platform::Invocation& call);
Task<void> calendar_respond(app::AppHandle& app, platform::Invocation& call);
Task<void> calendar_status(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
