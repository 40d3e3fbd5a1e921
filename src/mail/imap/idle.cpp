#include "mail/imap/idle.h"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/redirect_error.hpp>

#include "core/with_timeout.h"
#include "mail/imap/collect.h"

namespace velta::imap {

namespace {

Task<bool> readable(Transport& t) {
    boost::system::error_code ec;
    co_await t.wait_readable(ec);
    co_return !ec;
}
Task<bool> raised(const CancelToken& token) {
    co_await token.cancelled();
    co_return false;
}

// True: bytes to read; false: interrupted.
Task<bool> readable_or_interrupted(Transport& t, const CancelToken& token) {
    auto ex = co_await asio::this_coro::executor;
    auto group = asio::experimental::make_parallel_group(asio::co_spawn(ex, readable(t), asio::deferred),
                                                         asio::co_spawn(ex, raised(token), asio::deferred));
    auto op = group.async_wait(asio::experimental::wait_for_one(), asio::deferred);
    auto [order, e0, r0, e1, r1] = co_await std::move(op);
    co_return order[0] == 0;
}

}  // namespace

Task<Result<std::unique_ptr<IdleState>>> imap_idle_start(ImapSession& s) {
    const Command c_idle("IDLE");
    auto started = co_await s.start(c_idle, Kind::Continuation | Kind::Exists | Kind::Expunge | Kind::Fetch | Kind::Recent | Kind::Condition);
    if (auto* e = std::get_if<ImapError>(&started)) co_return to_app_error(*e);
    auto idle = std::make_unique<IdleState>(std::move(std::get<ResponseStream>(started)));
    for (;;) {
        StreamEvent ev = co_await idle->stream.next();
        if (ev.type == StreamEvent::Type::Error) co_return unreadable_reply_error();
        if (ev.type == StreamEvent::Type::End)
            co_return imap_error_to_app_error(ev.end.status == Status::Ok
                                                  ? ImapError::parse("IDLE ended at once")
                                                  : ImapError::refused(ev.end));
        if (ev.item.kind == Kind::Continuation) co_return std::move(idle);
        idle->data.push_back(std::move(ev.item));
    }
}

Task<Result<IdleWake>> imap_idle_wait(ImapSession& s, IdleState& idle, Clock& clock, Duration limit,
                                      const CancelToken& interrupt) {
    if (!idle.data.empty()) co_return IdleWake::NewData;
    for (;;) {
        if (interrupt.is_cancelled()) co_return IdleWake::Interrupted;
        if (s.buffered() == 0) {
            auto waiting = readable_or_interrupted(s.transport(), interrupt);
            auto woke = co_await with_timeout(clock, limit, std::move(waiting));
            if (!woke) co_return IdleWake::LimitReached;
            if (!*woke) co_return IdleWake::Interrupted;
        }
        StreamEvent ev = co_await idle.stream.next();
        if (ev.type == StreamEvent::Type::Error) co_return unreadable_reply_error();
        if (ev.type == StreamEvent::Type::End) co_return imap_error_to_app_error(ImapError::refused(ev.end));
        // Keep-alives do not end the wait; the limit starts again.
        if (ev.item.kind == Kind::Continuation) continue;
        if (ev.item.kind == Kind::Condition && ev.item.status.status == Status::Ok) continue;
        idle.data.push_back(std::move(ev.item));
        co_return IdleWake::NewData;
    }
}

Task<Result<Unit>> imap_idle_done(std::unique_ptr<IdleState> idle) {
    if (auto failed = co_await idle->stream.send_line("DONE")) co_return to_app_error(*failed);
    for (;;) {
        StreamEvent ev = co_await idle->stream.next();
        if (ev.type == StreamEvent::Type::Error) co_return unreadable_reply_error();
        if (ev.type == StreamEvent::Type::End) {
            if (ev.end.status != Status::Ok) co_return imap_error_to_app_error(ImapError::refused(ev.end));
            co_return Unit{};
        }
        idle->data.push_back(std::move(ev.item));
    }
}

}  // namespace velta::imap
