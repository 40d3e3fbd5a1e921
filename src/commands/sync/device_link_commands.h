#pragma once
// Linking a second device. The offering device (signed in) starts a link,
// checks who joined and sends its setup sealed to the keys it checked; the
// joining device joins with the typed code or the scanned deep link and
// polls until the setup arrives, then applies it.

#include "app/app_handle.h"
#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::sync {

Task<void> link_start(app::AppHandle& app, platform::Invocation& call);
Task<void> link_check(app::AppHandle& app, platform::Invocation& call);
Task<void> link_cancel(app::AppHandle& app, platform::Invocation& call);
Task<void> link_join(app::AppHandle& app, platform::Invocation& call);
Task<void> link_send(app::AppHandle& app, platform::Invocation& call);
Task<void> link_poll(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::sync
