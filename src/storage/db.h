#pragma once
// Db: the one road to the encrypted store. It owns the single connection
// behind a lock; every operation holds the lock for its whole run.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "core/result.h"
#include "core/thread_marks.h"
#include "storage/connection_wait.h"
#include "storage/index_wakeup.h"
#include "storage/sqlite.h"
#include "storage/vector_index.h"

namespace velta::storage {

class BulkWrites;

class Db {
public:
    Db(std::filesystem::path path, Connection conn)
        : path_(std::move(path)), conn_(std::move(conn)) {}
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Blocking lock; a lock poisoned by an earlier holder's failure is an
    // internal error and the connection is not touched.
    template <class F>
    auto with_connection(F&& f) -> std::invoke_result_t<F, Connection&> {
        std::unique_lock lock = wait_for_lock();
        if (poisoned_) return poisoned_error();
        return run_guarded(std::forward<F>(f));
    }
    // Blocking lock that proceeds on a poisoned connection (journal checkpoint).
    template <class F>
    auto with_connection_ignoring_poison(F&& f) -> std::invoke_result_t<F, Connection&> {
        std::unique_lock lock = wait_for_lock();
        return run_guarded(std::forward<F>(f));
    }
    // Try-lock: none when another thread holds the lock or it is poisoned.
    template <class F>
    auto try_with_connection(F&& f) -> std::optional<std::invoke_result_t<F, Connection&>> {
        std::unique_lock lock(mu_, std::try_to_lock);
        if (!lock.owns_lock() || poisoned_) return std::nullopt;
        return run_guarded(std::forward<F>(f));
    }

    // Called by a long job between two of its holds: the threads waiting for
    // the connection at that moment take it first (the mutex alone would
    // mostly hand it straight back to the job), for at most `limit`.
    void let_waiters_in(std::chrono::microseconds limit = std::chrono::milliseconds(5)) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (waiting_.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    }

    bool poisoned() const {
        std::lock_guard lock(mu_);
        return poisoned_;
    }

    // Set once by the opening thread; later calls keep the first handle.
    void set_index_wakeup(std::shared_ptr<IndexWakeup> w) {
        std::lock_guard lock(wake_mu_);
        if (!wakeup_) wakeup_ = std::move(w);
    }
    std::shared_ptr<IndexWakeup> index_wakeup() const {
        std::lock_guard lock(wake_mu_);
        return wakeup_;
    }
    // Called by writers after they released the connection; no-op when unset.
    void notify_index_wakeup() const {
        if (auto w = index_wakeup()) w->notify();
    }

    // The in-memory copy of the mail embeddings; touched only while the
    // connection lock is held.
    VectorIndex& vector_index() { return vectors_; }

    // Taken only with try-lock, before the connection lock, never under it.
    std::mutex& threading_lock() { return threading_; }

    // Held for a whole rebuild of the search index, never under the
    // connection lock.
    std::mutex& search_rebuild_lock() { return search_rebuild_; }

    // The pacing shared by the long writers running now (bulk_writes.h);
    // the slot is touched only under its lock, never under the connection's.
    std::mutex& bulk_writes_lock() { return bulk_mu_; }
    std::weak_ptr<BulkWrites>& bulk_writes_slot() { return bulk_slot_; }

    static AppError poisoned_error() {
        return AppError::database("connexion à la base inutilisable après un échec antérieur");
    }

private:
    // A free connection costs no clock read; a wait is timed for the trace.
    std::unique_lock<std::mutex> wait_for_lock() {
        refuse_blocking_call("the store's connection lock (storage::Db)");
        std::unique_lock lock(mu_, std::try_to_lock);
        if (lock.owns_lock()) return lock;
        waiting_.fetch_add(1, std::memory_order_acq_rel);
        const auto asked = std::chrono::steady_clock::now();
        lock.lock();
        waiting_.fetch_sub(1, std::memory_order_acq_rel);
        note_connection_wait(std::chrono::steady_clock::now() - asked);
        return lock;
    }

    // A holder that leaves by an exception poisons the lock.
    template <class F>
    auto run_guarded(F&& f) -> std::invoke_result_t<F, Connection&> {
        try {
            return f(conn_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

    std::filesystem::path path_;
    mutable std::mutex mu_;
    std::atomic<int> waiting_{0};  // threads blocked on mu_ in a blocking hold
    bool poisoned_ = false;
    Connection conn_;
    std::mutex bulk_mu_;
    std::weak_ptr<BulkWrites> bulk_slot_;
    mutable std::mutex wake_mu_;
    std::shared_ptr<IndexWakeup> wakeup_;
    std::mutex threading_;
    std::mutex search_rebuild_;
    VectorIndex vectors_;
};

}  // namespace velta::storage
