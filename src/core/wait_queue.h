#pragma once
// Waiting asynchronous operations, completed from any thread: the building
// block of CancelToken, JoinHandle and AsyncMutex. Completion is posted to
// each waiter's own executor, never run inline. A waiter whose operation is
// cancelled (the losing side of a `||` race, say) leaves the queue and ends
// with operation_aborted. Independent of any io_context's lifetime.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>

#include "core/async.h"

namespace velta::detail {

class WaitQueue : public std::enable_shared_from_this<WaitQueue> {
public:
    using Handler = asio::any_completion_handler<void(boost::system::error_code)>;

    // Guards the queue and the owner's own state.
    std::mutex mu;

    // With `mu` held.
    template <class H>
    void push_locked(H&& handler) {
        std::uint64_t id = next_id_++;
        Executor ex = asio::get_associated_executor(handler, asio::system_executor());
        Handler h(std::forward<H>(handler));
        // The type-erased handler puts its own state on the caller's slot, so
        // ours goes on the slot it exposes.
        auto slot = asio::get_associated_cancellation_slot(h);
        if (slot.is_connected()) {
            slot.assign([weak = weak_from_this(), id](asio::cancellation_type) {
                if (auto self = weak.lock()) self->abort(id);
            });
        }
        waiters_.push_back({id, std::move(ex), std::move(h)});
    }

    struct Waiter {
        std::uint64_t id;
        Executor ex;  // where it completes
        Handler handler;
        void complete(boost::system::error_code ec) && {
            asio::post(ex, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
        }
    };

    // With `mu` held.
    std::optional<Waiter> pop_locked() {
        if (waiters_.empty()) return std::nullopt;
        Waiter w = std::move(waiters_.front());
        waiters_.pop_front();
        return w;
    }
    // With `mu` held.
    std::vector<Waiter> take_all_locked() {
        std::vector<Waiter> out;
        for (auto& w : waiters_) out.push_back(std::move(w));
        waiters_.clear();
        return out;
    }

    // A handler that need not wait.
    template <class H>
    static void complete(H&& handler, boost::system::error_code ec) {
        auto ex = asio::get_associated_executor(handler, asio::system_executor());
        asio::post(ex, [h = std::forward<H>(handler), ec]() mutable { std::move(h)(ec); });
    }

private:
    void abort(std::uint64_t id) {
        std::optional<Waiter> w;
        {
            std::lock_guard lock(mu);
            for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
                if (it->id == id) {
                    w = std::move(*it);
                    waiters_.erase(it);
                    break;
                }
            }
        }
        if (w) std::move(*w).complete(asio::error::operation_aborted);
    }

    std::uint64_t next_id_ = 0;
    std::list<Waiter> waiters_;
};

}  // namespace velta::detail
