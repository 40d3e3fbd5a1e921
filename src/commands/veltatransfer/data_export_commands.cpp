/*
 * Assembles one export document from the directory's account data and the local sync items. The
 * database must be ready before anything else is collected, and the directory part is optional:
 * account and directory stay empty unless a call opens with a session token. The local items are
 * gathered in either case, and the whole is answered at the end or not at all.
 */
#include "commands/veltatransfer/data_export_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "commands/veltatransfer/directory_call.h"
#include "commands/veltatransfer/login_key_backup.h"
#include "veltatransfer/directory/account_calls.h"
#include "veltatransfer/directory/account_view.h"
#include "veltatransfer/directory/data_export.h"

namespace velta::commands {

Task<void> export_my_data(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    // Taken before the waits, so the document bears the time of the request, not the moment a slow
    // collection ended.
    const std::string exported_at = veltatransfer::export_timestamp(app.clock().system_now());
    auto waiting = state->startup()->wait_for_database_async();
    auto db = co_await std::move(waiting);
    if (!db.ok()) co_return answer_error(call.resolver, db.error());
    std::optional<json::Value> account;
    std::optional<AccountView> directory;
    // No configuration or no session: the local part alone.
    auto opening = open_directory_call(app, *state);
    auto opened = co_await std::move(opening);
    if (opened.ok() && opened->config.session_token) {
        auto exporting = veltatransfer::directory_export_call(opened->ctx, opened->config);
        auto exported = co_await std::move(exporting);
        // Once signed in, a failed export ends the command, so the user does not receive a
        // document that silently lacks the account data.
        if (!exported.ok()) co_return answer_error(call.resolver, exported.failure().error());
        account = std::move(exported).value();
        auto fetching = veltatransfer::directory_fetch_account(opened->ctx, opened->config);
        auto view = co_await std::move(fetching);
        // The account view is treated more leniently: if it fails, directory stays empty and the
        // export goes on with what the first call returned.
        if (view.ok()) directory = std::move(view).value();
    }
    // Uses the database awaited above, not the directory call, so it also works when that call did
    // not open.
    auto collecting = export_sync_items(app, *db);
    auto items = co_await std::move(collecting);
    if (!items.ok()) co_return answer_error(call.resolver, items.error());
    answer_value(call.resolver, veltatransfer::export_document(exported_at, std::move(account), directory, *items));
}

}  // namespace velta::commands
