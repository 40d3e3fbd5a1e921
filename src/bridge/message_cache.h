#pragma once
// One slot per bridge session for the attachment being downloaded in pieces:
// its key and its decoded bytes. An attachment call holds the lock for its
// whole run, so two calls never decode into the slot at once.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async_mutex.h"

namespace velta::bridge {

struct CachedAttachment {
    std::string key;
    std::vector<std::uint8_t> bytes;
};

struct BridgeMessageCache {
    AsyncMutex lock;
    std::optional<CachedAttachment> slot;  // under `lock`
};

}  // namespace velta::bridge
