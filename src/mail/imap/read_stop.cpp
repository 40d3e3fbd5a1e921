#include "mail/imap/read_stop.h"

#include "core/race.h"
#include "core/task_strand.h"

namespace velta::imap {

namespace {

struct ReadDone {
    boost::system::error_code ec;
    std::size_t n = 0;
};

Task<ReadDone> read_once(Transport& t, char* data, std::size_t size) {
    ReadDone r;
    try {
        r.n = co_await t.read_some(data, size, r.ec);
    } catch (const boost::system::system_error& e) {
        // Stopped before the read began: nothing was taken.
        r.ec = e.code();
    }
    co_return r;
}

Task<void> raised(const CancelToken& token) { co_await token.cancelled(); }

Task<void> deadline_passed(Clock& clock, SteadyTime deadline) {
    auto ex = co_await asio::this_coro::executor;
    auto timer = clock.make_timer(ex);
    co_await timer->wait_until(deadline);
}

Task<StoppableRead> read_racing_stops(Transport& t, char* data, std::size_t size, const ReadStop& stop) {
    auto op = parallel_group(asio::experimental::wait_for_one(), read_once(t, data, size), raised(stop.interrupt),
                             deadline_passed(stop.clock, stop.deadline));
    // The group waits for every side to end, so `data` is no longer written
    // once it returns. A read that completed as the stop came still counts:
    // its bytes are handed over whichever side won (with_timeout would drop them).
    auto [order, read_error, read, stop_error, limit_error] = co_await std::move(op);
    (void)stop_error;
    (void)limit_error;
    if (read_error) std::rethrow_exception(read_error);
    StoppableRead out;
    out.bytes = read.n;
    out.error = read.ec;
    out.stopped = order[0] != 0;
    co_return out;
}

}  // namespace

Task<StoppableRead> read_some_until(Transport& t, char* data, std::size_t size, const ReadStop& stop) {
    co_return co_await on_own_strand(read_racing_stops(t, data, size, stop));
}

}  // namespace velta::imap
