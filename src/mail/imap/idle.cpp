/*
 * Runs an IDLE through a heap-held state that carries the open response stream and the untagged
 * data read so far. Start returns that state once the continuation arrives or a stop is raised,
 * wait borrows it, and done or leave takes ownership and ends it. The readers append to the same
 * data list, so a change that arrives during the start is noticed by the wait that follows.
 */
#include "mail/imap/idle.h"

#include "core/ui_language.h"
#include "core/with_timeout.h"
#include "mail/imap/collect.h"
#include "mail/imap/connect.h"

namespace velta::imap {

namespace {

AppError idle_timed_out() {
    // The text follows the interface language, while the TimedOut mark states the cause
    // independently of the wording.
    return AppError::session(std::string(localized("IMAP: IDLE — délai dépassé", "IMAP: IDLE — timed out",
                                                   "IMAP: IDLE — Zeitüberschreitung")),
                             SessionReason::Transport)
        .with_worded_transport(TransportFailure::TimedOut);
}
AppError done_timed_out() {
    return AppError::session(std::string(localized("IMAP: DONE — délai dépassé", "IMAP: DONE — timed out",
                                                   "IMAP: DONE — Zeitüberschreitung")),
                             SessionReason::Transport)
        .with_worded_transport(TransportFailure::TimedOut);
}

// Until the continuation or a stop: the untagged data before it is kept,
// and an interrupt leaves the rest of the answer unread for DONE's reader.
Task<Result<Unit>> await_continuation(IdleState& idle, const ReadStop& stop) {
    for (;;) {
        auto got = co_await idle.stream.next_until(stop);
        if (!got) {
            // No event means either a raised token or a passed deadline. The token is tested
            // first, so a stop wins when both hold.
            if (stop.interrupt.is_cancelled()) co_return Unit{};
            co_return idle_timed_out();
        }
        StreamEvent& ev = *got;
        if (ev.type == StreamEvent::Type::Error) co_return unreadable_reply_error();
        // A tagged reply here means the IDLE never got under way, so even an OK becomes an error.
        if (ev.type == StreamEvent::Type::End)
            co_return imap_error_to_app_error(ev.end.status == Status::Ok
                                                  ? ImapError::parse("IDLE ended at once")
                                                  : ImapError::refused(ev.end));
        if (ev.item.kind == Kind::Continuation) co_return Unit{};
        idle.data.push_back(std::move(ev.item));
    }
}

// Keep-alives are no change.
bool is_keep_alive(const Response& r) {
    // An untagged "* OK Still here" is a keep-alive, while an untagged NO or BYE counts as a
    // change.
    return r.kind == Kind::Continuation || (r.kind == Kind::Condition && r.status.status == Status::Ok);
}

// True when a change came before the completion.
Task<Result<bool>> await_completion(IdleState& idle) {
    bool changed = false;
    for (;;) {
        StreamEvent ev = co_await idle.stream.next();
        if (ev.type == StreamEvent::Type::Error) co_return unreadable_reply_error();
        if (ev.type == StreamEvent::Type::End) {
            if (ev.end.status != Status::Ok) co_return imap_error_to_app_error(ImapError::refused(ev.end));
            co_return changed;
        }
        // Once set, the flag stays: EXISTS, then an untagged OK, then the tagged OK answers true.
        changed = changed || !is_keep_alive(ev.item);
        idle.data.push_back(std::move(ev.item));
    }
}

}  // namespace

Task<Result<std::unique_ptr<IdleState>>> imap_idle_start(ImapSession& s, Clock& clock) {
    // Nothing cancels this token, so only the step limit can cut the start short. The other
    // overload takes it by reference, and awaiting that call here keeps the token alive until it
    // finishes.
    const CancelToken never;
    co_return co_await imap_idle_start(s, clock, never);
}

Task<Result<std::unique_ptr<IdleState>>> imap_idle_start(ImapSession& s, Clock& clock, const CancelToken& interrupt) {
    const Command c_idle("IDLE");
    auto started = co_await s.start(c_idle, Kind::Continuation | Kind::Exists | Kind::Expunge | Kind::Fetch | Kind::Recent | Kind::Condition);
    if (auto* e = std::get_if<ImapError>(&started)) co_return to_app_error(*e);
    // On the heap the state keeps its address while ownership passes to the caller.
    auto idle = std::make_unique<IdleState>(std::move(std::get<ResponseStream>(started)));
    // A stop while the continuation is awaited still ends the IDLE with DONE.
    const ReadStop stop{clock, clock.steady_now() + kStepLimit, interrupt};
    auto continuing = await_continuation(*idle, stop);
    auto continued = co_await std::move(continuing);
    // Cut off before the continuation, the unfinished stream marks the
    // session unusable as it goes.
    if (!continued.ok()) co_return std::move(continued).error();
    co_return std::move(idle);
}

Task<Result<IdleWake>> imap_idle_wait(IdleState& idle, Clock& clock, Duration limit, const CancelToken& interrupt) {
    // Data kept from the start, such as an EXISTS before the continuation, ends the wait without
    // reading. This comes before the token test, so NewData is answered even when a stop is
    // raised.
    if (!idle.data.empty()) co_return IdleWake::NewData;
    ReadStop stop{clock, clock.steady_now() + limit, interrupt};
    for (;;) {
        if (interrupt.is_cancelled()) co_return IdleWake::Interrupted;
        auto got = co_await idle.stream.next_until(stop);
        // Stopped mid-response: its bytes wait in the session for DONE's reader.
        if (!got) co_return interrupt.is_cancelled() ? IdleWake::Interrupted : IdleWake::LimitReached;
        StreamEvent& ev = *got;
        if (ev.type == StreamEvent::Type::Error) co_return unreadable_reply_error();
        // DONE has not been sent, so a tagged reply means the server ended the IDLE by itself;
        // whatever its status, it is reported as an error.
        if (ev.type == StreamEvent::Type::End) co_return imap_error_to_app_error(ImapError::refused(ev.end));
        // Keep-alives do not end the wait; the limit starts again.
        if (is_keep_alive(ev.item)) {
            // With a limit of 60 seconds, a keep-alive at second 50 moves the deadline to second
            // 110.
            stop.deadline = clock.steady_now() + limit;
            continue;
        }
        idle.data.push_back(std::move(ev.item));
        co_return IdleWake::NewData;
    }
}

Task<Result<bool>> imap_idle_done(std::unique_ptr<IdleState> idle, Clock& clock) {
    // This coroutine owns the state, so the stream stays alive while DONE's answer is read and is
    // released on each return path.
    if (auto failed = co_await idle->stream.send_line("DONE")) co_return to_app_error(*failed);
    auto completed = co_await with_timeout(clock, kStepLimit, await_completion(*idle));
    // An empty outer result is the time-out; a refusal or unreadable answer travels in the inner
    // one.
    if (!completed) co_return done_timed_out();
    co_return std::move(*completed);
}

Task<void> imap_idle_leave(std::unique_ptr<IdleState> idle, ImapSession& s, Clock& clock) {
    auto leaving = s.leave_now("DONE");
    (void)co_await with_timeout(clock, kStepLimit, std::move(leaving));
    // Dropped only after the goodbye was tried, because an unfinished stream marks the session
    // unusable as it goes.
    idle.reset();
}

}  // namespace velta::imap
