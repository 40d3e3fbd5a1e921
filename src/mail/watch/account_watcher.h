#pragma once
// One long-lived task per account that keeps a session with its incoming
// server open (INBOX in IDLE, or a POP3 poll), reopens it after it ends with
// a back-off, and tells the front end whether the server is reachable,
// refuses the connection or refuses the credentials.
//
//   TaskHandle h = spawn_mailbox_watcher(app, account);  // the state's spawner
//   co_await await_watcher_task(h);

#include <functional>
#include <optional>
#include <string>

#include "mail/engine/engine_handle.h"
#include "core/async.h"
#include "core/cancel_token.h"
#include "core/result.h"
#include "core/task_handle.h"
#include "mail/watch/watch_outcome.h"
#include "mail/watch/watch_session.h"
#include "mail/watch/watcher_reports.h"
#include "records/account.h"

namespace velta::mail {

// One session; success only when it noticed cancellation.
using WatchSessionRunner = std::function<Task<Result<Unit>>(const EngineHandle& app, const Account& account,
                                                           const CancelToken& token, WatchBackoff& backoff,
                                                           SessionStart& start)>;

// `first_mail` is told when a POP3 poll brings the account's first mails.
TaskHandle spawn_mailbox_watcher(const EngineHandle& app, const Account& account, FirstMailCached first_mail = {});
Task<void> await_watcher_task(TaskHandle& handle);

// The task body; `session` defaults to watch_session.
Task<void> run_account_watcher(const EngineHandle& app, Account account, std::string email, CancelToken token,
                               WatchSessionRunner session = {});

}  // namespace velta::mail
