#pragma once
// One slot per bridge session for the attachment being downloaded in pieces:
// its key and its decoded bytes. An attachment call holds the lock for its
// whole run, so two calls never decode into the slot at once. The slot is
// emptied after the last piece, on a call for another attachment, and when
// it has not been used for a while.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async_mutex.h"

namespace velta::bridge {

inline constexpr std::chrono::minutes kMessageCacheIdle{5};

struct CachedAttachment {
    std::string key;
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point used{};
};

struct BridgeMessageCache {
    AsyncMutex lock;
    std::optional<CachedAttachment> slot;  // under `lock`

    // Under `lock`: empties a slot not used since `now - kMessageCacheIdle`.
    void drop_if_idle(std::chrono::steady_clock::time_point now) {
        if (slot && now - slot->used >= kMessageCacheIdle) slot.reset();
    }
};

// "account\0folder\0uid\0index".
std::string bridge_attachment_key(std::string_view account_id, std::string_view folder, std::uint32_t uid,
                                  std::uint32_t index);

}  // namespace velta::bridge
