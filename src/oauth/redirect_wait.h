#pragma once
// The loopback responder of a sign-in: it answers the browser on the
// listeners until one request carries this sign-in's state with a code or
// an error, and returns that request's parameters.
//
// Connections are served side by side, each with its own read limit, and a
// request is read until its request line is complete (or 16 KiB came), so
// an idle local connection or a request line split across segments never
// holds the sign-in up. A connection that fails or stays silent is closed
// without an answer and the wait goes on; only a failed accept, or the
// sign-in's deadline, ends it. Answers are fixed texts: nothing of the
// request is echoed. The listeners are closed when the wait ends, however
// it ends.

#include <chrono>
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/clock.h"
#include "core/result.h"
#include "oauth/loopback_listener.h"
#include "oauth/redirect_query.h"

namespace velta::oauth {

inline constexpr std::size_t kMaxRequestHead = 16384;
inline constexpr std::chrono::seconds kConnectionReadLimit{5};

// "HTTP/1.1 404 Not Found" with no body (64 bytes).
std::string_view not_found_answer();
// The 200 answer with the small page in the UI language: the received page,
// or the denied one when the redirect carries an error.
std::string redirect_page_answer(bool denied);

// The request target of the first request line in `head` ("/" when absent).
std::string request_target(std::string_view head);

// Fails with "loopback connection: …" when an accept fails, and with
// "authentication timed out" at `deadline` on `clock`.
Task<Result<RedirectParams>> wait_for_redirect(LoopbackListeners listeners, std::string expected_state, Clock& clock,
                                               SteadyTime deadline, Duration read_limit = kConnectionReadLimit);

// The time-out text of a sign-in whose browser never came back.
AppError sign_in_timed_out();

}  // namespace velta::oauth
