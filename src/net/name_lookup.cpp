#include "net/name_lookup.h"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>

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
    // Room for the one answer: the lookup never waits for its reader.
    auto answer = std::make_shared<Answer>(co_await asio::this_coro::executor, 1);
    asio::post(pool, [answer, resolver = lookup.resolver, host = std::move(host)] {
        answer->try_send(boost::system::error_code{}, resolver(host));
    });
    auto receiving = answer->async_receive(asio::use_awaitable);
    co_return co_await std::move(receiving);
}

}  // namespace velta::net
