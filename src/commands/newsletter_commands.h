#pragma once
// The newsletter commands: start a list-sending job, list the recent ones,
// pause, resume and cancel one. Each status change is one conditional write
// (db_set_newsletter_job_status), so a command racing the job's task or
// another command never undoes a final state.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

Task<void> newsletter_start(app::AppHandle& app, platform::Invocation& call);
Task<void> newsletter_jobs(app::AppHandle& app, platform::Invocation& call);
Task<void> newsletter_pause(app::AppHandle& app, platform::Invocation& call);
Task<void> newsletter_resume(app::AppHandle& app, platform::Invocation& call);
Task<void> newsletter_cancel(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
