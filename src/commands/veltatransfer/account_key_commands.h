#pragma once
// The account key: one transfer identity whose keys the directory records
// for the whole account and publishes for every verified address. Set up
// here (created, completed for new addresses, or replaced).

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

Task<void> setup_account_key(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
