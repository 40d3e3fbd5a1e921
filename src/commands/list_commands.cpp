/*
 * Carries the front end's mailing-list commands to the lists service. A command reads its
 * arguments, resolves the endpoint, builds a context, awaits one call and hands the result to the
 * call's resolver. The steps that can fail along the way answer the call themselves, so an empty
 * result from them means the command returns without answering again. lists_context,
 * lists_endpoint and lists_account take no invocation and hand their failures back, which lets
 * background tasks use them too.
 */
#include "commands/list_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "core/credential_store.h"
#include "http/http_client.h"
#include "lists/list_calls.h"
#include "storage/db/accounts.h"

namespace velta::commands {

lists::ListsContext lists_context(const app::AppHandle& app, app::AppState& state) {
    lists::ListsContext ctx;
    // Without an HTTP client in the state, ctx.http keeps its default value. The clock is borrowed
    // by address, so the context must not outlive the application handle.
    if (state.http()) ctx.http = *state.http();
    ctx.clock = &app.clock();
    return ctx;
}

Task<Result<lists::ListsEndpoint>> lists_endpoint(const app::AppHandle& app, app::AppState& state) {
    // Nothing is read from the database before start-up has opened it; a failed opening comes back
    // as this function's error.
    auto waiting = state.startup()->wait_for_database_async();
    auto db = co_await std::move(waiting);
    if (!db.ok()) co_return std::move(db).error();
    std::shared_ptr<storage::Db> handle = std::move(db).value();
    std::shared_ptr<CredentialStore> store = state.credentials();
    const std::string builtin = lists::builtin_lists_base_url();
    // The job runs on another thread, so it captures shared pointers and a copy of the base URL
    // and stays valid whatever becomes of this frame. A missing credential store becomes an error
    // inside the job instead of a null dereference.
    auto job = [handle, store, builtin]() -> Result<lists::ListsEndpoint> {
        if (!store) return AppError::secret_store("no credential store");
        return lists::lists_service_endpoint(*handle, *store, builtin);
    };
    co_return co_await run_blocking(app.blocking(), std::move(job));
}

Task<Result<Account>> lists_account(const app::AppHandle& app, app::AppState& state, std::string account_id) {
    auto waiting = state.startup()->wait_for_database_async();
    auto db = co_await std::move(waiting);
    if (!db.ok()) co_return std::move(db).error();
    std::shared_ptr<storage::Db> handle = std::move(db).value();
    // The macro passes a database error on, while an empty optional means the query worked but
    // found no such account; callers see both as a failed Result.
    auto job = [handle, account_id]() -> Result<Account> {
        VELTA_ASSIGN_OR_RETURN(auto account, storage::db_get_account(*handle, account_id));
        if (!account) return AppError::database("Query returned no rows");
        return std::move(*account);
    };
    co_return co_await run_blocking(app.blocking(), std::move(job));
}

namespace {

// The endpoint, or the answered failure and none.
Task<std::optional<lists::ListsEndpoint>> endpoint_or_answer(app::AppHandle& app, app::AppState& state,
                                                            platform::Invocation& call) {
    auto resolving = lists_endpoint(app, state);
    auto ep = co_await std::move(resolving);
    if (!ep.ok()) {
        // The call is answered here, so a caller that gets nullopt must return at once; a further
        // answer would be a second one to the same call.
        answer_error(call.resolver, ep.error());
        co_return std::nullopt;
    }
    co_return std::move(ep).value();
}

}  // namespace

Task<void> lists_all(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto resolving = endpoint_or_answer(app, *state, call);
    auto ep = co_await std::move(resolving);
    if (!ep) co_return;
    const lists::ListsContext ctx = lists_context(app, *state);
    auto calling = lists::call_lists_all(ctx, *ep);
    // The awaited result is complete before answer runs, so the resolver is used once, with either
    // the value or the error.
    answer(call.resolver, co_await std::move(calling));
}

Task<void> list_subscribers(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto list_id = read_arg_or_answer<std::string>(call, "listId");
    if (!list_id) co_return;
    lists::SubscriberPageQuery query;
    auto status = read_arg_or_answer<std::optional<std::string>>(call, "status");
    // Two optionals are nested here. The outer one is empty when the argument could not be read,
    // and the command stops; the inner one is empty when the front end gave no status, which is
    // valid and goes on to the query as "no filter". The next three arguments work the same way.
    if (!status) co_return;
    auto q = read_arg_or_answer<std::optional<std::string>>(call, "q");
    if (!q) co_return;
    auto limit = read_arg_or_answer<std::optional<std::uint32_t>>(call, "limit");
    if (!limit) co_return;
    auto offset = read_arg_or_answer<std::optional<std::uint32_t>>(call, "offset");
    if (!offset) co_return;
    // The values are matched by position, in the order status, q, limit, offset. The last two have
    // the same type, so swapping them would compile and page wrongly.
    query = {std::move(*status), std::move(*q), *limit, *offset};
    auto resolving = endpoint_or_answer(app, *state, call);
    auto ep = co_await std::move(resolving);
    if (!ep) co_return;
    const lists::ListsContext ctx = lists_context(app, *state);
    auto calling = lists::call_list_subscribers(ctx, *ep, std::move(*list_id), std::move(query));
    answer(call.resolver, co_await std::move(calling));
}

Task<void> subscriber_add(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    // Arguments are read before the endpoint is resolved, so a malformed call costs neither a
    // database wait nor a read of the credential store.
    auto list_id = read_arg_or_answer<std::string>(call, "listId");
    if (!list_id) co_return;
    auto email = read_arg_or_answer<std::string>(call, "email");
    if (!email) co_return;
    auto name = read_arg_or_answer<std::optional<std::string>>(call, "name");
    if (!name) co_return;
    // Unlike the name, the consent source is a plain string: a call that leaves it out fails here
    // and adds nobody.
    auto consent = read_arg_or_answer<std::string>(call, "consentSource");
    if (!consent) co_return;
    auto resolving = endpoint_or_answer(app, *state, call);
    auto ep = co_await std::move(resolving);
    if (!ep) co_return;
    const lists::ListsContext ctx = lists_context(app, *state);
    auto calling = lists::call_subscriber_add(ctx, *ep, std::move(*list_id), std::move(*email), std::move(*name),
                                              std::move(*consent));
    answer(call.resolver, co_await std::move(calling));
}

namespace {

// Unsubscribe and erase share their arguments and answer null.
template <class Call>
Task<void> subscriber_change(app::AppHandle& app, platform::Invocation& call, Call calling_fn) {
    // calling_fn is the only difference between the two commands. It must accept the context, the
    // endpoint, the list id and the subscriber id in that order; the ids are both strings, so a
    // swap would not be caught by the compiler.
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto list_id = read_arg_or_answer<std::string>(call, "listId");
    if (!list_id) co_return;
    auto subscriber_id = read_arg_or_answer<std::string>(call, "subscriberId");
    if (!subscriber_id) co_return;
    auto resolving = endpoint_or_answer(app, *state, call);
    auto ep = co_await std::move(resolving);
    if (!ep) co_return;
    // The context and the endpoint are locals of this coroutine and therefore stay valid while the
    // call below is suspended.
    const lists::ListsContext ctx = lists_context(app, *state);
    auto calling = calling_fn(ctx, *ep, std::move(*list_id), std::move(*subscriber_id));
    answer(call.resolver, co_await std::move(calling));
}

}  // namespace

Task<void> subscriber_unsubscribe(app::AppHandle& app, platform::Invocation& call) {
    // Awaiting keeps this frame, and with it the references to the application and the call, in
    // place until the shared body has answered.
    co_await subscriber_change(app, call, &lists::call_subscriber_unsubscribe);
}

Task<void> subscriber_erase(app::AppHandle& app, platform::Invocation& call) {
    co_await subscriber_change(app, call, &lists::call_subscriber_erase);
}

Task<void> list_import(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto list_id = read_arg_or_answer<std::string>(call, "listId");
    if (!list_id) co_return;
    auto rows = read_arg_or_answer<std::vector<ImportRow>>(call, "rows");
    if (!rows) co_return;
    auto consent = read_arg_or_answer<std::string>(call, "consentSource");
    if (!consent) co_return;
    auto confirm = read_arg_or_answer<bool>(call, "confirm");
    // This tests whether the argument was read, not its value: confirm = false passes and is
    // handed to the import as false.
    if (!confirm) co_return;
    auto resolving = endpoint_or_answer(app, *state, call);
    auto ep = co_await std::move(resolving);
    if (!ep) co_return;
    const lists::ListsContext ctx = lists_context(app, *state);
    auto calling = lists::call_list_import(ctx, *ep, std::move(*list_id), std::move(*rows), std::move(*consent), *confirm);
    // The rows were moved into the call, so they are gone from this frame by now; anything that
    // needs them must come before it.
    answer(call.resolver, co_await std::move(calling));
}

Task<void> list_export_csv(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto list_id = read_arg_or_answer<std::string>(call, "listId");
    if (!list_id) co_return;
    auto resolving = endpoint_or_answer(app, *state, call);
    auto ep = co_await std::move(resolving);
    if (!ep) co_return;
    const lists::ListsContext ctx = lists_context(app, *state);
    auto calling = lists::call_list_export_csv(ctx, *ep, std::move(*list_id));
    answer(call.resolver, co_await std::move(calling));
}

Task<void> newsletter_domain_check(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    // The account comes first because its address is the input of the check; an unknown account is
    // answered without resolving the endpoint.
    auto loading = lists_account(app, *state, std::move(*account_id));
    auto account = co_await std::move(loading);
    if (!account.ok()) {
        // lists_account returns its error rather than answering, so this command has to do it
        // before it leaves.
        answer_error(call.resolver, account.error());
        co_return;
    }
    auto resolving = endpoint_or_answer(app, *state, call);
    auto ep = co_await std::move(resolving);
    if (!ep) co_return;
    const lists::ListsContext ctx = lists_context(app, *state);
    auto calling = lists::call_domain_check(ctx, *ep, account->email);
    answer(call.resolver, co_await std::move(calling));
}

}  // namespace velta::commands
