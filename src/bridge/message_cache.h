#pragma once
// The one attachment a bridge session keeps between the calls for its
// pieces: the decoded bytes under the key of account, folder, uid and index.
// Held only while the pieces are fetched; emptied after the last piece, on a
// call for another attachment, and when it has not been used for a while.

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
    std::vector<std::uint8_t> content;
    std::chrono::steady_clock::time_point used;
};

struct BridgeMessageCache {
    // Held by an attachment call for its whole run, fetch included.
    AsyncMutex lock;
    std::optional<CachedAttachment> slot;

    // Under `lock`: the slot emptied when it has not been used since `now - kMessageCacheIdle`.
    void drop_if_idle(std::chrono::steady_clock::time_point now) {
        if (slot && now - slot->used >= kMessageCacheIdle) slot.reset();
    }
};

// "account\0folder\0uid\0index".
std::string bridge_attachment_key(std::string_view account_id, std::string_view folder, std::uint32_t uid,
                                  std::uint32_t index);

}  // namespace velta::bridge
