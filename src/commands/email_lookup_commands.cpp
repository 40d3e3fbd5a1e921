/*
 * Answers mail searches and read-receipt listings from the database, with no account lookup,
 * credentials or connection. Each command reads its argument, passes it to a body function, and
 * that function runs one query as a database job whose result is returned unchanged.
 */
#include "commands/email_lookup_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "core/blocking_side_jobs.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "storage/db/receipts.h"
#include "storage/db/search_query.h"

namespace velta::commands {

Task<Result<std::vector<SearchHit>>> search_emails_body(MailEnv env, SearchRequest req) {
    // The folder is optional in a request. It is checked only when given, and a bad name ends the
    // search before a database job is queued.
    if (req.folder) {
        if (auto checked = check_folder_argument("folder", *req.folder); !checked.ok()) co_return checked.error();
    }
    // The vector half of the search runs on a second thread of the pool.
    auto work = [req = std::move(req), beside = run_beside_on(env.blocking)](storage::Db& db) {
        return storage::db_search_emails(db, req, beside);
    };
    auto task = on_database(env, std::move(work));
    co_return co_await std::move(task);
}

Task<Result<std::vector<ReceiptStatus>>> read_receipts_body(MailEnv env, std::string account_id) {
    // The job owns the account id, and the query's error, if there is one, goes back to the caller
    // as it is.
    auto work = [id = std::move(account_id)](storage::Db& db) { return storage::db_list_read_receipts(db, id); };
    auto task = on_database(env, std::move(work));
    co_return co_await std::move(task);
}

Task<void> search_emails(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto req = read_arg_or_answer<SearchRequest>(call, "req");
    if (!req) co_return;
    auto task = search_emails_body(mail_env(app, *state), std::move(*req));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> read_receipts(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto task = read_receipts_body(mail_env(app, *state), std::move(*account_id));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

}  // namespace velta::commands
