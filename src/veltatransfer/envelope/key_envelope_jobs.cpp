/*
 * Moves sealing and opening onto the blocking pool behind one shared lock. Each call waits for the
 * lock, moves its inputs into a job, and holds the lock until the job's result is back.
 */
#include "veltatransfer/envelope/key_envelope_jobs.h"

#include <utility>

#include "core/async_mutex.h"
#include "storage/blocking_job.h"
#include "veltatransfer/envelope/key_envelope.h"
#include "core/wipe_secret.h"

namespace velta::transfer {

namespace {

// Both job functions must go through this one instance; separate locks would let a seal and an
// open run together.
AsyncMutex& envelope_job_lock() {
    static AsyncMutex lock;
    return lock;
}

}  // namespace

Task<Result<std::string>> key_envelope_seal_job(BlockingExecutor pool, SecretBytes plaintext, std::string password,
                                                std::string context) {
    // Taken before the job is handed over, so waiting callers suspend without occupying a pool
    // thread.
    auto guard = co_await envelope_job_lock().lock();
    auto job = [plaintext = std::move(plaintext), password = std::move(password),
                context = std::move(context)]() mutable -> Result<std::string> {
        auto sealed = key_envelope_seal(plaintext.bytes(), password, context);
        // Runs after the seal whether it succeeded or returned an error, because the result is
        // held in a variable first.
        wipe_secret(password);
        plaintext.wipe();
        return sealed;
    };
    co_return co_await storage::run_blocking_job(std::move(pool), std::move(job));
}

Task<Result<std::optional<SecretBytes>>> key_envelope_open_job(BlockingExecutor pool, std::string envelope,
                                                               std::string password, std::string context) {
    auto guard = co_await envelope_job_lock().lock();
    auto job = [envelope = std::move(envelope), password = std::move(password),
                context = std::move(context)]() mutable -> Result<std::optional<SecretBytes>> {
        auto opened = key_envelope_open(envelope, password, context);
        wipe_secret(password);
        return opened;
    };
    co_return co_await storage::run_blocking_job(std::move(pool), std::move(job));
}

}  // namespace velta::transfer
