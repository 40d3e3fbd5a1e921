#pragma once
// The application commands the dispatcher runs on the delivering thread.
// Those that need the database read their arguments there, then hand the
// gate and the work to the runtime, so the window never waits for start-up.

#include "app/app_handle.h"
#include "platform/shell/invocation.h"

namespace velta::commands {

void watchers_nudge(app::AppHandle& app, platform::Invocation& call);
// Hands the stop to a task on the runtime; the task answers once the watch has ended.
void live_watch_stop(app::AppHandle& app, platform::Invocation& call);
void startup_status(app::AppHandle& app, platform::Invocation& call);
void accounts_needing_reauth(app::AppHandle& app, platform::Invocation& call);
void set_ui_language_command(app::AppHandle& app, platform::Invocation& call);
void cancel_mailbox_download(app::AppHandle& app, platform::Invocation& call);
void mailbox_cache_counts(app::AppHandle& app, platform::Invocation& call);
void set_avatars_enabled(app::AppHandle& app, platform::Invocation& call);
void get_avatars_enabled(app::AppHandle& app, platform::Invocation& call);
void set_realtime_push(app::AppHandle& app, platform::Invocation& call);
void get_realtime_push(app::AppHandle& app, platform::Invocation& call);
void set_diagnostics(app::AppHandle& app, platform::Invocation& call);
void get_diagnostics(app::AppHandle& app, platform::Invocation& call);
void take_pending_open(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
