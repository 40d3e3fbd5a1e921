#pragma once
// The three commands the dispatcher answers itself.

#include "app/app_handle.h"
#include "platform/shell/invocation.h"

namespace velta::commands {

void oauth_providers_available(app::AppHandle& app, platform::Invocation& call);
void open_sync_notification_settings(app::AppHandle& app, platform::Invocation& call);
void mailbox_download_running(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
