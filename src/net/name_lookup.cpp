#include "net/name_lookup.h"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <mutex>

namespace velta::net {

namespace {

using Answer = asio::experimental::concurrent_channel<void(boost::system::error_code, HostAnswer)>;

// Four threads for the whole program, made at the first lookup. Never
// joined: a lookup still hanging at the exit must not hold the exit.
BlockingExecutor program_lookup_pool() {
    static asio::thread_pool* const pool = new asio::thread_pool(4);
    return pool->get_executor();
}

}  // namespace

BlockingExecutor lookup_pool(const NameLookup& lookup) { return lookup.pool ? *lookup.pool : program_lookup_pool(); }

Task<HostAnswer> look_up(const NameLookup& lookup, std::string host) {
    BlockingExecutor pool = lookup_pool(lookup);
    // Room for the one answer: the lookup never waits for its reader. Once
    // the reader has gone (answered, ended by its limit, or its frame
    // destroyed with its context), a late answer is dropped unsent: a send
    // on a channel whose waiting receive the context had destroyed would
    // reach that receive.
    struct Pending {
        explicit Pending(const Executor& ex) : answer(ex, 1) {}
        std::mutex mu;
        bool reader_gone = false;
        Answer answer;
    };
    struct ReaderLeaves {
        std::shared_ptr<Pending> pending;
        ~ReaderLeaves() {
            std::lock_guard lock(pending->mu);
            pending->reader_gone = true;
        }
    };
    auto pending = std::make_shared<Pending>(co_await asio::this_coro::executor);
    const ReaderLeaves leaves{pending};
    asio::post(pool, [pending, resolver = lookup.resolver, host = std::move(host)] {
        HostAnswer found = resolver(host);
        std::lock_guard lock(pending->mu);
        if (!pending->reader_gone) pending->answer.try_send(boost::system::error_code{}, std::move(found));
    });
    auto receiving = pending->answer.async_receive(asio::use_awaitable);
    co_return co_await std::move(receiving);
}

}  // namespace velta::net
