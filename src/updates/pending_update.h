#pragma once
// The release the last check found, kept for the install: one slot behind
// an asynchronous mutex, filled by check and taken by install.

#include <optional>

#include "core/async_mutex.h"
#include "updates/config.h"
#include "updates/self_updater/self_updater.h"

namespace velta::updates {

struct PendingUpdate {
    UpdateObject update;
    ZavExtension extension;
    bool already_installed = false;
};

struct PendingSlot {
    AsyncMutex mutex;
    std::optional<PendingUpdate> value;
};

}  // namespace velta::updates
