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
    bool writing = false;
    bool failed = false;
    OwnedFile file;

    // One job at a time takes the queue in order, until it is empty.
    void drain() {
        std::unique_lock lock(mu);
        while (!queued.empty()) {
            std::string chunk = std::move(queued.front());
            queued.pop_front();
            const bool skip = failed;
            lock.unlock();
            const bool ok = skip || std::fwrite(chunk.data(), 1, chunk.size(), file.get()) == chunk.size();
            lock.lock();
            if (!ok) failed = true;
        }
        writing = false;
        idle.notify_all();
    }
};

PoolFileWriter::PoolFileWriter(BlockingExecutor pool, OwnedFile file)
    : pool_(std::move(pool)), state_(std::make_shared<State>()) {
    state_->file = std::move(file);
}

bool PoolFileWriter::write(std::string_view chunk) {
    std::lock_guard lock(state_->mu);
    if (state_->failed) return false;
    state_->queued.emplace_back(chunk);
    if (!state_->writing) {
        state_->writing = true;
        asio::post(pool_, [state = state_] { state->drain(); });
    }
    return true;
}

Task<bool> PoolFileWriter::finish() {
    auto finishing = run_blocking(pool_, [state = state_] {
        std::unique_lock lock(state->mu);
        state->idle.wait(lock, [&] { return !state->writing; });
        const bool flushed = state->file && std::fflush(state->file.get()) == 0;
        state->file.reset();
        return !state->failed && flushed;
    });
    co_return co_await std::move(finishing);
}

}  // namespace velta::updates
