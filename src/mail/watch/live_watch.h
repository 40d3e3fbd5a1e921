#pragma once
// The live watch of the folder the user has open (other than INBOX, which
// the account watcher already keeps in IDLE): its own connection in IDLE on
// that folder, "mail:folder_changed" at every change, reconnection with a
// back-off, and an end after 31 minutes or when the credentials are refused.

#include <chrono>
#include <memory>
#include <string>

#include "mail/engine/engine_handle.h"
#include "core/async.h"
#include "core/cancel_token.h"
#include "core/result.h"
#include "mail/imap/session.h"
#include "mail/watch/live_watch_slot.h"
#include "records/account.h"

namespace velta::mail {

inline constexpr std::chrono::seconds kLiveIdleWait{240};
inline constexpr std::chrono::seconds kLiveMaxDuration{1860};
inline constexpr std::chrono::seconds kLiveFirstDelay{5};
inline constexpr std::chrono::seconds kLiveMaxDelay{60};

enum class LiveMode { Idle, Poll };
std::string_view live_mode_text(LiveMode mode);  // "idle", "poll"

// Stops the running watch first (also when this start then fails), then
// answers how the front end should follow `folder`.
Task<Result<LiveMode>> live_watch_start(const EngineHandle& app, std::string account_id, std::string folder);

// CAPABILITY names IDLE (a failed CAPABILITY: no).
Task<bool> server_supports_idle(imap::ImapSession& s);

// The spawned task: the session raced against the time limit. `leave`
// raised with the token: its account ended, the goodbye is not awaited.
Task<void> live_watch_task(const EngineHandle& app, Account account, std::string folder,
                           std::unique_ptr<imap::ImapSession> session, CancelToken token, LiveLeave leave);

}  // namespace velta::mail
