#pragma once
// A file written on the blocking pool for a writer that cannot wait (curl's
// callback on a runtime strand): each chunk is handed over and written in
// order by one job at a time on the pool.

#include <memory>
#include <string_view>

#include "core/async.h"
#include "core/runtime.h"
#include "updates/artefact/private_files.h"

namespace velta::updates {

class PoolFileWriter {
public:
    PoolFileWriter(BlockingExecutor pool, OwnedFile file);

    // Copies the chunk; false once an earlier write failed.
    bool write(std::string_view chunk);
    // Waits for every write, then flushes and closes the file; false when a
    // write or the flush failed.
    Task<bool> finish();

    struct State;

private:
    BlockingExecutor pool_;
    std::shared_ptr<State> state_;
};

}  // namespace velta::updates
