#pragma once
// The user's personal data as one readable document, answered as text: the
// page writes it only to the path the save dialog gave.

#include "core/async.h"
#include "platform/shell/invocation.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

Task<void> export_my_data(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
