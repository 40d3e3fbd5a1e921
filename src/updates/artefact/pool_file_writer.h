#pragma once
// A file written on the blocking pool for a writer that cannot wait (curl's
// callback on a runtime strand): each chunk is handed over and written in
// order by one job at a time on the pool. What waits in memory is bounded:
// past the bound the writer is told to hold its chunk, and woken once the
// pool has made room.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "core/async.h"
#include "core/runtime.h"
#include "updates/artefact/private_files.h"

namespace velta::updates {

inline constexpr std::size_t kWriteAheadBytes = 8 * 1024 * 1024;

class PoolFileWriter {
public:
    // At most `write_ahead` bytes wait for the pool (a larger chunk is taken
    // alone, when nothing waits).
    PoolFileWriter(BlockingExecutor pool, OwnedFile file, std::size_t write_ahead = kWriteAheadBytes);

    enum class Write {
        Queued,
        Full,    // nothing taken: `wake` is called, once, when the chunk would fit
        Failed,  // an earlier write failed
    };
    // Copies the chunk when it fits.
    Write write(std::string_view chunk, std::function<void()> wake);
    // Waits for every write, then flushes and closes the file; false when a
    // write or the flush failed.
    Task<bool> finish();

    struct State;

private:
    BlockingExecutor pool_;
    std::shared_ptr<State> state_;
};

}  // namespace velta::updates
