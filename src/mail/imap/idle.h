#pragma once
// IDLE in three steps: start (IDLE and its continuation), wait (until the
// limit, an interruption or new data; keep-alives restart the limit), done
// (DONE and the tagged completion; the folder stays selected), or leave
// instead of done on a stop. Start and done wait for the server within the
// step limit; a limit run out leaves the session unusable.

#include <optional>

#include "core/async.h"
#include "core/cancel_token.h"
#include "core/clock.h"
#include "core/result.h"
#include "mail/imap/session.h"

namespace velta::imap {

enum class IdleWake { LimitReached, Interrupted, NewData };

class IdleState {
public:
    explicit IdleState(ResponseStream s) : stream(std::move(s)) {}
    ResponseStream stream;
    std::vector<Response> data;  // what ended the wait (EXISTS, EXPUNGE, FETCH, ...)
};

Task<Result<std::unique_ptr<IdleState>>> imap_idle_start(ImapSession& s, Clock& clock);
// `interrupt` raised while the continuation is awaited: the IDLE is under
// way all the same, and the wait that follows ends at once.
Task<Result<std::unique_ptr<IdleState>>> imap_idle_start(ImapSession& s, Clock& clock, const CancelToken& interrupt);
// `interrupt` raised ends the wait as Interrupted, even in the middle of a
// response: its bytes so far stay with the session and DONE's reader
// finishes it.
Task<Result<IdleWake>> imap_idle_wait(IdleState& idle, Clock& clock, Duration limit, const CancelToken& interrupt);
// True when a change came after the wait had ended (an EXISTS that was on
// its way, a response stopped half-read): the caller handles it as new data.
Task<Result<bool>> imap_idle_done(std::unique_ptr<IdleState> idle, Clock& clock);
// On a stop: DONE and LOGOUT go out together, neither answer is awaited and
// the connection closes, so the stop ends the session now and the server
// still hears the goodbye.
Task<void> imap_idle_leave(std::unique_ptr<IdleState> idle, ImapSession& s, Clock& clock);

}  // namespace velta::imap
