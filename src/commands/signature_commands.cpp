/*
 * Answers the front end's signature calls in two layers. The commands at the bottom take the app
 * state, read their arguments and answer the call with the outcome of a matching _body coroutine.
 * Each body packs its query into a lambda that owns its arguments and hands it to on_database. The
 * bodies that change something pass their outcome through one helper, which wakes the settings
 * sync after a success; the two reads return theirs directly.
 */
#include "commands/signature_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "core/uuid.h"
#include "storage/db/signatures.h"
#include "sync/sync_notify.h"

namespace velta::commands {

namespace {

// Hands the outcome back unchanged, whatever it holds. The bodies call it after awaiting the
// database job, so the sync is woken once the change is done and not from inside the job. It is a
// template because the changes answer either a Signature or a Unit.
template <class T>
Result<T> wake_sync_on_success(Result<T> outcome) {
    if (outcome.ok()) sync::notify_sync_task();
    return outcome;
}

// The answer is what the table holds: an update keeps the row's first
// creation time, which the caller may not have sent.
Result<Signature> stored_signature(storage::Db& db, const Signature& saved) {
    // Lists the signatures of the saved row's account and picks the one with the saved id. A
    // failed read, or an id missing from that list, becomes the outcome of the whole save.
    VELTA_ASSIGN_OR_RETURN(auto rows, storage::db_list_signatures(db, saved.account_id));
    for (auto& row : rows)
        if (row.id == saved.id) return std::move(row);
    return AppError::not_found("signature " + saved.id);
}

}  // namespace

Task<Result<std::vector<Signature>>> list_signatures_body(MailEnv env, std::string account_id) {
    // The id is moved into the lambda, so the job carries its own copy and does not refer to this
    // coroutine's parameter.
    auto work = [id = std::move(account_id)](storage::Db& db) { return storage::db_list_signatures(db, id); };
    auto task = on_database(env, std::move(work));
    co_return co_await std::move(task);
}

// The nested type keeps "no default signature", a success holding nullopt, apart from a failed
// read.
Task<Result<std::optional<Signature>>> default_signature_body(MailEnv env, std::string account_id) {
    auto work = [id = std::move(account_id)](storage::Db& db) { return storage::db_default_signature(db, id); };
    auto task = on_database(env, std::move(work));
    co_return co_await std::move(task);
}

Task<Result<Signature>> save_signature_body(MailEnv env, Signature signature) {
    // An empty id marks a new signature. It is filled in before the lambda takes the signature,
    // because the save and the read-back must use the same id; if none can be made, the error is
    // returned before the database is touched.
    if (signature.id.empty()) {
        auto id = new_uuid_v4();
        if (!id) co_return std::move(id).error();
        signature.id = std::move(*id);
    }
    // 0 counts as "not sent". For a new row, 0 with the clock at 1700000000 saves 1700000000; for
    // an existing row first created at 1600000000, the read-back answers 1600000000.
    if (signature.created_at == 0) signature.created_at = env.tls.clock->unix_seconds();
    auto work = [s = std::move(signature)](storage::Db& db) -> Result<Signature> {
        // A failed save leaves the job here, so the read-back only ever follows a successful one.
        // Both run in the same job on the same database handle.
        VELTA_TRY(storage::db_save_signature(db, s));
        return stored_signature(db, s);
    };
    auto task = on_database(env, std::move(work));
    auto outcome = co_await std::move(task);
    co_return wake_sync_on_success(std::move(outcome));
}

Task<Result<Unit>> delete_signature_body(MailEnv env, std::string id) {
    auto work = [id = std::move(id)](storage::Db& db) -> Result<Unit> {
        // The error of a failed delete becomes the job's result and, further down, keeps the sync
        // from being woken.
        VELTA_TRY(storage::db_delete_signature(db, id));
        return Unit{};
    };
    auto task = on_database(env, std::move(work));
    auto outcome = co_await std::move(task);
    co_return wake_sync_on_success(std::move(outcome));
}

// Takes the account as well as the signature id, since the default mark belongs to one account.
Task<Result<Unit>> set_default_signature_body(MailEnv env, std::string account_id, std::string id) {
    auto work = [account_id = std::move(account_id), id = std::move(id)](storage::Db& db) -> Result<Unit> {
        VELTA_TRY(storage::db_set_default_signature(db, account_id, id));
        return Unit{};
    };
    auto task = on_database(env, std::move(work));
    auto outcome = co_await std::move(task);
    co_return wake_sync_on_success(std::move(outcome));
}

Task<void> list_signatures(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    // Returning without an answer relies on the helper having already answered the call; the same
    // holds for each argument check in these commands.
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto task = list_signatures_body(mail_env(app, *state), std::move(*account_id));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> get_default_signature(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto task = default_signature_body(mail_env(app, *state), std::move(*account_id));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> save_signature(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto signature = read_arg_or_answer<Signature>(call, "signature");
    if (!signature) co_return;
    auto task = save_signature_body(mail_env(app, *state), std::move(*signature));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> delete_signature(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto id = read_arg_or_answer<std::string>(call, "id");
    if (!id) co_return;
    auto task = delete_signature_body(mail_env(app, *state), std::move(*id));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> set_default_signature(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    // Read only once accountId is there, so a call lacking both arguments stops at the first.
    auto id = read_arg_or_answer<std::string>(call, "id");
    if (!id) co_return;
    auto task = set_default_signature_body(mail_env(app, *state), std::move(*account_id), std::move(*id));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

}  // namespace velta::commands
