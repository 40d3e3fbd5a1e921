#pragma once
// Runs a coroutine on a test-owned io_context until it ends, turning the
// loop by hand; real loopback sockets complete as the loop turns, time moves
// only through a manual clock. While it turns, the test's thread is marked a
// runtime worker, so a blocking call made by a task is refused there as on
// the program's workers.

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/async.h"
#include "core/task_strand.h"
#include "core/thread_marks.h"

namespace velta::test {

namespace detail {
// The test's thread as a runtime worker for one turn; the mark it had after.
struct MarkedTurn {
    ThreadMark before = this_thread_mark();
    MarkedTurn() { mark_this_thread(ThreadMark::runtime_worker); }
    ~MarkedTurn() { mark_this_thread(before); }
    MarkedTurn(const MarkedTurn&) = delete;
    MarkedTurn& operator=(const MarkedTurn&) = delete;
};

template <class T>
Task<void> fill_slot(Task<T> task, std::optional<T>& slot) {
    slot.emplace(co_await std::move(task));
}
}  // namespace detail

struct IoLoop {
    asio::io_context io;
    // The loop's tasks run on a strand, as every task of the program does.
    Strand strand = task_strand(io.get_executor());

    Executor executor() { return strand; }
    // One turn: every handler ready now, and a short wait for socket events.
    void turn() {
        detail::MarkedTurn marked;
        io.restart();
        io.run_for(std::chrono::milliseconds(1));
    }
    // Turns until `done()` holds (or a generous bound of turns passes). A
    // turn is at least a millisecond: the bound is some two minutes, since
    // real peers on two loaded cores took more than twenty seconds.
    template <class Pred>
    bool turn_until(Pred done, int max_turns = 120000) {
        for (int i = 0; i < max_turns && !done(); ++i) turn();
        return done();
    }

    // Starts `task`; `slot` receives its value when it ends.
    template <class T>
    void start(Task<T> task, std::optional<T>& slot) {
        asio::co_spawn(strand, detail::fill_slot(std::move(task), slot), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    }
    void run(Task<void> task) {
        bool done = false;
        asio::co_spawn(strand, std::move(task), [&done](std::exception_ptr e) {
            done = true;
            if (e) std::rethrow_exception(e);
        });
        turn_until([&] { return done; });
        if (!done) throw std::runtime_error("task did not end");
    }
    // Runs `task` to its end and returns its value.
    template <class T>
    T run(Task<T> task) {
        std::optional<T> slot;
        start(std::move(task), slot);
        turn_until([&] { return slot.has_value(); });
        if (!slot) throw std::runtime_error("task did not end");
        return std::move(*slot);
    }
};

}  // namespace velta::test
