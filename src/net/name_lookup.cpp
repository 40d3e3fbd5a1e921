#include "net/name_lookup.h"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <mutex>

namespace velta::net {

namespace {

using Answer = asio::experimental::concurrent_channel<void(boost::system::error_code, HostAnswer)>;

// Four threads a lane for the whole program, made at the first lookup.
// Never joined: a lookup still hanging at the exit must not hold the exit.
BlockingExecutor program_lookup_pool(LookupLane lane) {
    static asio::thread_pool* const mail = new asio::thread_pool(4);
    static asio::thread_pool* const web = new asio::thread_pool(4);
    static asio::thread_pool* const remote = new asio::thread_pool(4);
    switch (lane) {
        case LookupLane::web_requests:
            return web->get_executor();
        case LookupLane::remote_content:
            return remote->get_executor();
        case LookupLane::mail_servers:
            break;
    }
    return mail->get_executor();
}

// What a lookup's thread shares with its reader. Nothing in it belongs to
// the reader's context: while the reader waits, `reader` and `answer` name
// its executor and its channel (which lives in the reader's frame), and the
// reader clears both under the lock as it leaves. The lookup thread touches
// them only under that lock, so only while the reader, and with it its
// context, is still there; whatever outlives the reader is this struct.
struct Handover {
    std::mutex mu;
    std::optional<Executor> reader;
    Answer* answer = nullptr;
};

struct ReaderLeaves {
    std::shared_ptr<Handover> handover;
    ~ReaderLeaves() {
        std::lock_guard lock(handover->mu);
        handover->answer = nullptr;
        handover->reader.reset();
    }
};

}  // namespace

BlockingExecutor lookup_pool(const NameLookup& lookup) {
    return lookup.pool ? *lookup.pool : program_lookup_pool(lookup.lane);
}

Task<HostAnswer> look_up(const NameLookup& lookup, std::string host) {
    BlockingExecutor pool = lookup_pool(lookup);
    const Executor ex = co_await asio::this_coro::executor;
    // Room for the one answer: delivering it never waits for the reader.
    Answer answer(ex, 1);
    auto handover = std::make_shared<Handover>();
    handover->reader = ex;
    handover->answer = &answer;
    const ReaderLeaves leaves{handover};
    asio::post(pool, [handover, resolver = lookup.resolver, host = std::move(host)] {
        {
            std::lock_guard lock(handover->mu);
            if (!handover->answer) return;  // its reader left while it queued
        }
        HostAnswer found = resolver(host);
        std::lock_guard lock(handover->mu);
        if (!handover->answer) return;
        // Handed over on the reader's executor; a context destroyed before
        // it runs destroys it unrun, and the reader with it.
        asio::post(*handover->reader, [handover, found = std::move(found)]() mutable {
            std::lock_guard lock(handover->mu);
            if (handover->answer) handover->answer->try_send(boost::system::error_code{}, std::move(found));
        });
    });
    auto receiving = answer.async_receive(asio::use_awaitable);
    co_return co_await std::move(receiving);
}

}  // namespace velta::net
