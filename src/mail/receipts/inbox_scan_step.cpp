/*
 * Runs one INBOX scan for an account once the database is ready and emits the change event after
 * it; without engine state or a database it ends before scanning.
 */
#include "mail/receipts/inbox_scan_step.h"

#include "mail/engine/engine_state.h"
#include "mail/engine/mail_events.h"

namespace velta::mail {

Task<void> run_inbox_scan_step(const EngineHandle& app, const Account& account, imap::ImapSession& session,
                               InboxScan scan, std::optional<CancelToken> stop) {
    EngineState* state = app.engine_state();
    if (!state) co_return;
    auto waiting = state->database_gate()->wait_for_database_async();
    auto db = co_await std::move(waiting);
    if (!db.ok()) co_return;
    const InboxScanEnv env{std::move(db).value(), app.blocking(), &app.clock(), std::move(stop)};
    auto scanning = scan(env, account, session);
    const bool changed = co_await std::move(scanning);
    // `stop` was moved into `env`, so it is read from there; a cancelled scan emits nothing, even
    // if it stored rows.
    if (changed && !(env.stop && env.stop->is_cancelled())) (void)emit_event(app, event::kReceiptsChanged, ReceiptsChanged{account.id});
}

}  // namespace velta::mail
