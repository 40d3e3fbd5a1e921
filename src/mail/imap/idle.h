#pragma once
// IDLE in three steps: start (IDLE and its continuation), wait (until the
// limit, an interruption or new data; keep-alives restart the limit), done
// (DONE and the tagged completion; the folder stays selected).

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

Task<Result<std::unique_ptr<IdleState>>> imap_idle_start(ImapSession& s);
// `interrupt` raised ends the wait as Interrupted.
Task<Result<IdleWake>> imap_idle_wait(ImapSession& s, IdleState& idle, Clock& clock, Duration limit,
                                      const CancelToken& interrupt);
Task<Result<Unit>> imap_idle_done(std::unique_ptr<IdleState> idle);

}  // namespace velta::imap
