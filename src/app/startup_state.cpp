/*
 * Carries the database and the start-up status from the thread that opens it to whoever waits.
 * Status changes go through update, which edits under the shared mutex and then wakes blocked
 * threads and suspended tasks alike. Both waits are loops: on a wake they look at the slot first,
 * then at the error, and otherwise wait again, so a progress report wakes them without releasing
 * them.
 */
#include "app/startup_state.h"

#include <boost/asio/async_result.hpp>

#include "core/wait_queue.h"

namespace velta::app {

// The status mutex is the wait queue's own, so condition-variable waiters and
// suspended tasks are woken by the same change under the same lock.
struct StartupState::Shared : detail::WaitQueue {
    std::condition_variable changed;
    StartupStatus status;
    std::atomic<bool> filled{false};
    std::shared_ptr<storage::Db> db;  // written once, before `filled`
};

std::string database_unavailable_text(std::string_view startup_error) {
    return "base indisponible : " + std::string(startup_error);
}

StartupState::StartupState() : shared_(std::make_shared<Shared>()) {}

std::shared_ptr<storage::Db> StartupState::database() const {
    // The acquire load pairs with the release store in fill_database: a reader that sees true also
    // sees the pointer written before it, and as the pointer does not change afterwards it is read
    // without the mutex.
    if (!shared_->filled.load(std::memory_order_acquire)) return nullptr;
    return shared_->db;
}

void StartupState::fill_database(std::shared_ptr<storage::Db> db) {
    {
        std::lock_guard lock(shared_->mu);
        // Writers hold the mutex, so a relaxed load is enough here. A null or second database
        // returns without waking anyone.
        if (shared_->filled.load(std::memory_order_relaxed) || !db) return;
        shared_->db = std::move(db);
        shared_->filled.store(true, std::memory_order_release);
    }
    // Waiters check the slot under the mutex, so waking them here loses nobody.
    update([](StartupStatus&) {});
}

template <class F>
void StartupState::update(F&& change) {
    std::vector<detail::WaitQueue::Waiter> woken;
    {
        std::lock_guard lock(shared_->mu);
        change(shared_->status);
        // Taken in the same critical section as the change, so a task that parks later already
        // sees the new status.
        woken = shared_->take_all_locked();
    }
    shared_->changed.notify_all();
    // Completed after the mutex is released, because a resumed task locks it again to look at the
    // slot.
    for (auto& w : woken) std::move(w).complete({});
}

void StartupState::mark_busy() {
    update([](StartupStatus& s) {
        s.phase = StartupPhase::Busy;
        s.progress.reset();
    });
}

void StartupState::report_open_progress(const storage::OpenProgress& p) {
    if (p.phase == storage::OpenProgress::Phase::Migrating) {
        update([&](StartupStatus& s) {
            s.phase = StartupPhase::Migrating;
            s.progress = p.fraction;
        });
    } else {
        mark_finishing();
    }
}

void StartupState::mark_finishing() {
    update([](StartupStatus& s) {
        s.phase = StartupPhase::Finishing;
        s.progress.reset();
    });
}

void StartupState::mark_failed(const AppError& error) {
    update([&](StartupStatus& s) {
        s.phase = StartupPhase::Failed;
        s.progress.reset();
        s.key_error = error.is_key_error();
        s.error = error.text();
    });
}

void StartupState::mark_thread_failed(std::string system_text) {
    update([&](StartupStatus& s) {
        s.phase = StartupPhase::Failed;
        s.error = std::move(system_text);
    });
}

void StartupState::mark_ready(std::optional<std::string> warning) {
    update([&](StartupStatus& s) {
        s.ready = true;
        s.phase = StartupPhase::Ready;
        s.warning = std::move(warning);
    });
}

StartupStatus StartupState::snapshot() const {
    std::lock_guard lock(shared_->mu);
    return shared_->status;
}

Result<std::shared_ptr<storage::Db>> StartupState::wait_for_database() const {
    if (auto db = database()) return db;
    std::unique_lock lock(shared_->mu);
    for (;;) {
        // The slot is tested before the error, so a database that is already open wins over a
        // recorded failure.
        if (shared_->filled.load(std::memory_order_acquire)) return shared_->db;
        if (shared_->status.error) return AppError::message(database_unavailable_text(*shared_->status.error));
        shared_->changed.wait(lock);
    }
}

Task<void> StartupState::changed_async() const {
    // Parks the caller until the next status change (or at once if the slot
    // was filled or start-up failed in between).
    return asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
        [shared = shared_](auto handler) {
            std::unique_lock lock(shared->mu);
            // Checked again under the lock that guards the queue: a fill or failure since the
            // caller's own check has already emptied the queue, and a handler pushed now might
            // never be woken.
            if (shared->filled.load(std::memory_order_acquire) || shared->status.error) {
                lock.unlock();
                detail::WaitQueue::complete(std::move(handler), {});
                return;
            }
            shared->push_locked(std::move(handler));
        },
        asio::use_awaitable);
}

Task<Result<std::shared_ptr<storage::Db>>> StartupState::wait_for_database_async() const {
    for (;;) {
        {
            std::lock_guard lock(shared_->mu);
            if (shared_->filled.load(std::memory_order_acquire)) co_return shared_->db;
            if (shared_->status.error)
                co_return AppError::message(database_unavailable_text(*shared_->status.error));
        }
        // The inner block has released the mutex by now; held across the suspension, it would keep
        // update from ever making the awaited change.
        co_await changed_async();
    }
}

}  // namespace velta::app
