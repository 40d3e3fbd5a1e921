/*
 * Puts coroutines on strands and carries cancellation across the hop. task_strand makes a fresh
 * strand over the unwrapped executor, while strand_of hands back the strand the executor already
 * is. await_on_strand spawns the task on the given strand, links the caller's cancellation slot to
 * a signal of its own, and completes the caller's handler when the task ends.
 */
#include "core/task_strand.h"

#include <cstdio>
#include <cstdlib>

#include <boost/asio/append.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

namespace velta {

namespace {
// Loops because a strand may wrap another strand. s points into ex, so it is looked up again after
// each assignment.
Executor pool_under(Executor ex) {
    while (const auto* s = ex.target<Strand>()) ex = s->get_inner_executor();
    return ex;
}

// Shared by the caller's cancellation handler, the posts it makes and the
// task's completion; touched only on the task's strand.
struct StrandLink {
    asio::cancellation_signal signal;
    bool ended = false;
};
}  // namespace

Strand task_strand(Executor ex) { return asio::make_strand(pool_under(std::move(ex))); }

Strand strand_of(const Executor& ex) {
    if (const auto* s = ex.target<Strand>()) return *s;
#ifndef NDEBUG
    std::fputs("strand_of: the calling task is not on a strand\n", stderr);
    std::abort();
#endif
    return task_strand(ex);
}

namespace detail {

Task<void> await_on_strand(Strand strand, Task<void> task) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
        [](auto handler, Strand strand, Task<void> task) {
            auto link = std::make_shared<StrandLink>();
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
                slot.assign([link, strand](asio::cancellation_type type) {
                    // The caller may cancel from another thread, so the emit is posted to the
                    // strand, where it takes turns with the task. The captured link keeps the
                    // signal alive until the post has run, even if the task ended meanwhile.
                    asio::post(strand, [link, type] {
                        if (!link->ended) link->signal.emit(type);
                    });
                });
            }
            // Without an executor of its own the completion runs on the strand.
            auto ended = [link, handler = std::move(handler)](std::exception_ptr e) mutable {
                // Set before the handler is dispatched, so a cancellation post still queued on the
                // strand finds it and emits nothing.
                link->ended = true;
                asio::dispatch(asio::append(std::move(handler), e));
            };
            asio::co_spawn(strand, std::move(task), asio::bind_cancellation_slot(link->signal.slot(), std::move(ended)));
        },
        asio::use_awaitable, std::move(strand), std::move(task));
}

}  // namespace detail

}  // namespace velta
