#pragma once
// One connection's worth of mailbox watching for one account, run inside
// its watcher: POP3 polls every 300 s (5 s while more mail waits), or for
// IMAP a catch-up on INBOX followed by IDLE, each change report handled as
// new mail (blocked senders to spam, muted conversations to the archive,
// the front end told, a notification per conversation).

#include <functional>
#include <string>

#include "mail/watch/watcher_reports.h"

namespace velta::mail {

inline constexpr std::chrono::seconds kWatchIdleWait{300};
inline constexpr std::chrono::seconds kPop3PollEvery{300};
inline constexpr std::chrono::seconds kPop3MoreAfter{5};
inline constexpr std::chrono::seconds kSnippetBudget{30};
inline constexpr std::size_t kListCatchUpKeep = 500;

// Told when a poll brought an account's first mails into the store (the
// address book is computed again once for them, above this layer).
using FirstMailCached = std::function<void(const std::string& account_id)>;

// Success only when the token was raised; any other end is the error.
Task<Result<Unit>> watch_session(const EngineHandle& app, const Account& account, const CancelToken& token,
                                 WatchBackoff& backoff, SessionStart& start, FirstMailCached first_mail = {});

// The POP3 notice: nothing for 0 or while the window has focus.
void notify_new_mail_count(const EngineHandle& app, const Account& account, std::uint64_t count);


}  // namespace velta::mail
