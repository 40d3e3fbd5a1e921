#include "http/proxy_lookup.h"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>

#include <mutex>
#include <stop_token>

#include "core/with_timeout.h"

namespace velta::http {

namespace {

using Answer = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

// What the lookup and its reader share. The channel is the reader's and dies
// with it: the lookup reaches it only under the lock, and only while the
// reader is there, so nothing of the reader's context is left to the pool.
struct Handover {
    std::mutex mu;
    Answer* reader = nullptr;
    std::stop_source stop;
};

Task<std::string> receive(Answer& answer) { co_return co_await answer.async_receive(asio::use_awaitable); }

}  // namespace

Task<std::optional<std::string>> proxy_within(std::shared_ptr<ProxyResolver> resolver, BlockingExecutor pool,
                                              Clock& clock, std::string url, Duration limit) {
    Answer answer(co_await asio::this_coro::executor, 1);
    auto handover = std::make_shared<Handover>();
    handover->reader = &answer;
    struct ReaderLeaves {
        std::shared_ptr<Handover> h;
        ~ReaderLeaves() {
            {
                std::lock_guard lock(h->mu);
                h->reader = nullptr;
            }
            h->stop.request_stop();
        }
    };
    const ReaderLeaves leaves{handover};
    asio::post(pool, [handover, resolver = std::move(resolver), url = std::move(url)] {
        std::string proxy = resolver->proxy_for(url, handover->stop.get_token());
        std::lock_guard lock(handover->mu);
        if (handover->reader) handover->reader->try_send(boost::system::error_code{}, std::move(proxy));
    });
    auto waiting = with_timeout(clock, limit, receive(answer));
    co_return co_await std::move(waiting);
}

}  // namespace velta::http
