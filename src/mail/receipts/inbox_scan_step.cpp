#include "mail/receipts/inbox_scan_step.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/events.h"

namespace velta::mail {

Task<void> run_inbox_scan_step(const app::AppHandle& app, const Account& account, imap::ImapSession& session,
                               InboxScan scan) {
    app::AppState* state = app.state();
    if (!state) co_return;
    auto waiting = state->startup()->wait_for_database_async();
    auto db = co_await std::move(waiting);
    if (!db.ok()) co_return;
    const InboxScanEnv env{std::move(db).value(), app.blocking(), &app.clock()};
    auto scanning = scan(env, account, session);
    const bool changed = co_await std::move(scanning);
    if (changed) (void)commands::emit_event(app, commands::event::kReceiptsChanged, commands::ReceiptsChanged{account.id});
}

}  // namespace velta::mail
