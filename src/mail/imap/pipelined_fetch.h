#pragma once
// One UID FETCH item list over a long UID list, in chunks, each chunk's
// items handed over as they arrive, so what is held is set by the chunk, not
// by the list. Optionally the next chunks' commands go before the current
// chunk's answer is read (`ahead` > 1). Runs on the caller's session (signed
// in, folder selected); the wait for each chunk's answer has its time limit.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "core/result.h"
#include "mail/imap/session.h"

namespace velta::imap {

// The longest wait for one chunk's whole answer.
inline constexpr std::chrono::seconds kFetchChunkLimit{120};

struct PipelinedFetch {
    const std::vector<std::uint32_t>* uids = nullptr;  // in the order the chunks go
    std::size_t chunk = 500;                           // UIDs per command
    std::string_view items;                            // "(UID ...)"
    Clock* clock = nullptr;
    Duration chunk_limit = kFetchChunkLimit;
    // Commands outstanding at most. Dovecot answers pipelined FETCHes of a
    // big folder more slowly than one at a time, so 1 unless measured better.
    std::size_t ahead = 1;
};

struct FetchChunkEnd {
    std::size_t index = 0;          // the chunk, in list order
    // Refused (the class-6 error) or an unreadable item in it (class 5):
    // the items handed over for this chunk are not to be kept.
    std::optional<AppError> error;
};

// The untagged FETCH responses go to `on_item` as they arrive, with the
// index of the chunk being read; each chunk's end to `on_end` when its
// tagged reply comes. `on_end` returning false sends no further chunk (the
// answer already under way is read and dropped, so the session stays
// usable). The error result: a set or item list the client refuses (nothing
// sent), or the session lost (transport, framing, the time limit; the
// session is then unusable).
Task<Result<Unit>> imap_pipelined_uid_fetch(ImapSession& s, PipelinedFetch fetch,
                                            std::function<void(std::size_t, Response&)> on_item,
                                            std::function<bool(const FetchChunkEnd&)> on_end);

}  // namespace velta::imap
