#pragma once
// The front end's commands on the background mail work: the offline
// download of a mailbox and the live watch of the open folder.

#include "core/async.h"

namespace velta::app {
class AppHandle;
}
namespace velta::platform {
struct Invocation;
}

namespace velta::commands {

// {accountId}: null at once; the download runs on as its own task.
Task<void> start_mailbox_download(app::AppHandle& app, platform::Invocation& call);
// {accountId, folder}: "idle" or "poll".
Task<void> live_watch_start(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
