/*
 * Carries chunks from a caller that must not block to a file written on the pool. The caller's
 * side and the pool job meet in one shared State behind one mutex: write() queues a copy and posts
 * a drain job when none is running, and drain() empties the queue and calls back a writer that was
 * turned away. Jobs hold the State by shared pointer, so it outlives the PoolFileWriter if need
 * be. finish() comes last: it closes the file, so no write() may follow it.
 */
#include "updates/artefact/pool_file_writer.h"

#include <boost/asio/post.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace velta::updates {

struct PoolFileWriter::State {
    std::mutex mu;
    std::condition_variable idle;
    std::deque<std::string> queued;
    std::size_t queued_bytes = 0;
    std::size_t write_ahead = 0;
    // The writer told Full: called once its chunk of `held` bytes fits.
    std::function<void()> wake;
    std::size_t held = 0;
    bool writing = false;
    bool failed = false;
    OwnedFile file;

    // With write_ahead at 8 MiB and 6 MiB queued, a 3 MiB chunk is refused (9 > 8), while a 20 MiB
    // chunk passes once nothing is queued.
    bool fits(std::size_t n) const { return queued_bytes == 0 || queued_bytes + n <= write_ahead; }

    // One job at a time takes the queue in order, until it is empty.
    void drain() {
        std::unique_lock lock(mu);
        while (!queued.empty()) {
            std::string chunk = std::move(queued.front());
            queued.pop_front();
            const bool skip = failed;
            // The disk write runs unlocked, so write() does not wait for it. After a failure the
            // remaining chunks are dropped but still counted off.
            lock.unlock();
            const bool ok = skip || std::fwrite(chunk.data(), 1, chunk.size(), file.get()) == chunk.size();
            lock.lock();
            if (!ok) failed = true;
            // Counted off only now, so the chunk being written still weighs on the bound.
            queued_bytes -= chunk.size();
            if (wake && (failed || fits(held))) {
                auto woken = std::move(wake);
                wake = nullptr;
                // Called unlocked, since the callback may call write(), which takes the same
                // mutex. `writing` is still true, so a chunk queued from there starts no second
                // job and is picked up by this loop.
                lock.unlock();
                woken();
                lock.lock();
            }
        }
        // Cleared under the same lock that saw the queue empty, so a chunk arriving next posts a
        // new job.
        writing = false;
        idle.notify_all();
    }
};

PoolFileWriter::PoolFileWriter(BlockingExecutor pool, OwnedFile file, std::size_t write_ahead)
    : pool_(std::move(pool)), state_(std::make_shared<State>()) {
    state_->file = std::move(file);
    state_->write_ahead = write_ahead;
}

PoolFileWriter::Write PoolFileWriter::write(std::string_view chunk, std::function<void()> wake) {
    std::lock_guard lock(state_->mu);
    if (state_->failed) return Write::Failed;
    if (!state_->fits(chunk.size())) {
        // Decided under the lock the pool takes to make room: the wake is never missed.
        state_->wake = std::move(wake);
        state_->held = chunk.size();
        return Write::Full;
    }
    state_->queued.emplace_back(chunk);
    state_->queued_bytes += chunk.size();
    if (!state_->writing) {
        state_->writing = true;
        asio::post(pool_, [state = state_] { state->drain(); });
    }
    return Write::Queued;
}

Task<bool> PoolFileWriter::finish() {
    auto finishing = run_blocking(pool_, [state = state_] {
        std::unique_lock lock(state->mu);
        state->idle.wait(lock, [&] { return !state->writing; });
        state->wake = nullptr;
        const bool flushed = state->file && std::fflush(state->file.get()) == 0;
        state->file.reset();
        return !state->failed && flushed;
    });
    co_return co_await std::move(finishing);
}

}  // namespace velta::updates
