/*
 * Carries out the account commands: the coroutines at the end read their arguments, while the
 * helpers in the unnamed namespace do the work and return a Result that becomes the answer. A
 * helper that changes an account takes that account's lock from the shared app state, waits for
 * the database, runs storage and credential work as a blocking job, and restarts the watcher, or
 * stops it first when deleting. The lock guard lives in the coroutine frame, so it is released
 * only after those steps. Listing and discovery take no such lock. App and call are held by
 * reference across suspensions and must outlive the task.
 */
#include "commands/account_commands.h"

#include "accounts/account_id_check.h"
#include "accounts/account_removal.h"
#include "accounts/account_saves.h"
#include "app/account_change_locks.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "api/api_settings.h"
#include "commands/account_rules.h"
#include "commands/server_discovery.h"
#include "commands/args.h"
#include "commands/mail_api_access.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "core/ui_language.h"
#include "core/unicode_trim.h"
#include "core/uuid.h"
#include "mail/tls/accepted_pins.h"
#include "oauth/token_requests.h"
#include "oauth/token_store.h"
#include "storage/blocking_job.h"
#include "storage/db/accounts.h"
#include "storage/db/settings.h"
#include "sync/sync_notify.h"
#include "core/credential_store.h"
#include "core/wipe_secret.h"

namespace velta::commands {

namespace {

using DbHandle = std::shared_ptr<storage::Db>;


// Fills a new account's identifier and creation time; stores the address trimmed.
Result<> prepare(app::AppHandle& app, Account& account) {
    // An id sent by the caller is kept, so a save can address an account that already exists; only
    // an empty id gets a new UUID.
    if (account.id.empty()) {
        VELTA_ASSIGN_OR_RETURN(account.id, new_uuid_v4());
    }
    // Received and generated ids both pass this check, before the id reaches the change lock, the
    // database or the credential store.
    VELTA_TRY(accounts::check_account_id(account.id));
    // Zero means the time is not set; a non-zero time sent by the caller is kept.
    if (account.created_at == 0) account.created_at = app.clock().unix_seconds();
    account.email = std::string(trim_unicode_whitespace(account.email));
    return ok();
}

// Suspends until start-up has settled the database, then gives a shared handle or the start-up
// error. The bodies copy the handle into their jobs, which keeps the database object alive while a
// job runs.
Task<Result<DbHandle>> database(app::AppState& state) {
    auto wait = state.startup()->wait_for_database_async();
    co_return co_await std::move(wait);
}

// Turns a lookup that finds nothing into a not-found error, so a successful result holds a stored
// row. The copy can go stale once the account's lock is released, so reconnect_body calls this
// with the lock held.
Task<Result<Account>> read_account(app::AppHandle& app, const DbHandle& db, std::string id) {
    auto job = [db, id]() -> Result<Account> {
        VELTA_ASSIGN_OR_RETURN(auto found, storage::db_get_account(*db, id));
        if (!found) return storage::account_not_found(id);
        return std::move(*found);
    };
    auto task = storage::run_blocking_job(app.blocking(), std::move(job));
    co_return co_await std::move(task);
}

// The last steps every successful change shares.
Task<void> restart_and_notify(app::AppHandle& app, app::AppState& state, const Account& account, bool notify) {
    // Callers still hold the account's lock here. A deletion stops the watcher under the same
    // lock, so it cannot slip in between the write and this restart. The sync task is woken only
    // after the restart has finished.
    auto restart = state.restart_watcher(app, account);
    co_await std::move(restart);
    if (notify) sync::notify_sync_task();
}

// Sends the value or the error of a finished body, whichever the Result holds. Bodies return their
// failures instead of answering, which leaves one place per command where the outcome is sent.
template <class T>
void answer_outcome(platform::Invocation& call, const Result<T>& outcome) {
    answer(call.resolver, outcome);
}

// Prepares the account, then writes row, password and accepted pins in one job under the lock. The
// returned account is the prepared one, so the front end learns the generated id and the trimmed
// address.
Task<Result<Account>> save_account_body(app::AppHandle& app, app::AppState& state, SaveAccountRequest req) {
    Account account = std::move(req.account);
    std::string password = std::move(req.password);
    // Has to come before the lock: the lock is keyed by the id, which a new account only receives
    // here.
    if (auto p = prepare(app, account); !p.ok()) co_return std::move(p).error();
    auto changing = state.account_changes().lock(account.id);
    AsyncMutex::Guard held = co_await std::move(changing);
    auto db = co_await database(state);
    if (!db.ok()) co_return std::move(db).error();
    auto store = state.credentials();
    if (!store) co_return no_credential_store();
    // The certificates the person accepted in the connection test before
    // this save replace the account's pins for those servers.
    auto accepted = state.accepted_pins().take_for(account);
    // The job owns copies of all it uses, because it runs on another thread. It is mutable so that
    // it can wipe its own password copy, which happens whether or not the save succeeded, since
    // the result is kept in r first.
    auto job = [db = *db, store, account, password, accepted = std::move(accepted)]() mutable -> Result<> {
        auto r = accounts::save_password_account(*db, *store, account, password, accepted);
        wipe_secret(password);
        return r;
    };
    // Clears the coroutine's copy now that the job has captured its own. Moved above the capture,
    // this line would hand the job a wiped password.
    wipe_secret(password);
    auto write = storage::run_blocking_job(app.blocking(), std::move(job));
    auto written = co_await std::move(write);
    // A failed write ends here: the watcher is not restarted and the sync task is not woken.
    if (!written.ok()) co_return std::move(written).error();
    co_await restart_and_notify(app, state, account, true);
    co_return account;
}

// Saves an account from a finished sign-in. The checks that need no database run before the lock
// is taken, and the values that the sign-in determines replace those sent by the caller.
Task<Result<Account>> save_oauth_account_body(app::AppHandle& app, app::AppState& state, Account account,
                                              std::string flow_id) {
    // Taken first: the sign-in is used up by this call whatever follows.
    auto taken = state.pending_logins().take(flow_id);
    if (!taken.ok()) co_return std::move(taken).error();
    oauth::PendingOAuthLogin login = std::move(taken).value();
    // Wipes the login on each return below, early errors included. It is declared after the login
    // it refers to, so it is destroyed first and never touches a dead object.
    struct Wiper {
        oauth::PendingOAuthLogin& l;
        ~Wiper() { oauth::wipe_login(l); }
    } wiper{login};

    if (auto m = check_oauth_address_match(login, account); !m.ok()) co_return std::move(m).error();
    if (auto p = prepare(app, account); !p.ok()) co_return std::move(p).error();
    // These three fields are set here whatever the caller sent: the provider comes from the
    // sign-in itself, and invalid certificates are not accepted for an OAuth account.
    account.auth_method = AuthMethod::Oauth;
    account.provider = login.tokens.provider;
    account.allow_invalid_certs = false;
    if (!state.oauth()) co_return AppError::message("OAuth non configuré");
    // Compares the account's servers with those of the sign-in's provider before anything is
    // stored, so tokens are not saved beside a host that the provider's settings do not name.
    if (auto h = check_oauth_hosts(state.oauth()->providers, login.tokens.provider, account); !h.ok())
        co_return std::move(h).error();

    auto changing = state.account_changes().lock(account.id);
    AsyncMutex::Guard held = co_await std::move(changing);
    auto db = co_await database(state);
    if (!db.ok()) co_return std::move(db).error();
    auto store = state.credentials();
    if (!store) co_return no_credential_store();
    // The job carries its own copy of the tokens, separate from the login that the wiper clears.
    auto job = [db = *db, store, account, tokens = login.tokens]() mutable {
        auto r = accounts::save_oauth_account(*db, *store, account, tokens);
        // wipe_login takes a whole login, so the tokens are moved into a temporary one with its
        // other part left empty. This runs after the save, on failure as well as on success.
        oauth::PendingOAuthLogin copy{std::move(tokens), {}};
        oauth::wipe_login(copy);
        return r;
    };
    auto write = storage::run_blocking_job(app.blocking(), std::move(job));
    auto written = co_await std::move(write);
    if (!written.ok()) co_return std::move(written).error();
    co_await restart_and_notify(app, state, account, true);
    co_return account;
}

// Stores fresh tokens for an existing account. The account row is only read, to check provider and
// address and to restart the watcher.
Task<Result<Unit>> reconnect_body(app::AppHandle& app, app::AppState& state, std::string account_id,
                                  std::string flow_id) {
    // Held from the read to the restart: a deletion ends before the read or
    // starts after the watcher, never leaving tokens or a watcher behind.
    auto changing = state.account_changes().lock(account_id);
    AsyncMutex::Guard held = co_await std::move(changing);
    auto db = co_await database(state);
    if (!db.ok()) co_return std::move(db).error();
    // An unknown account fails before the sign-in is taken: it stays available.
    auto read = read_account(app, *db, account_id);
    auto account = co_await std::move(read);
    if (!account.ok()) co_return std::move(account).error();
    auto taken = state.pending_logins().take(flow_id);
    if (!taken.ok()) co_return std::move(taken).error();
    oauth::PendingOAuthLogin login = std::move(taken).value();
    // Covers the returns from here on, a refused address or a missing credential store among them.
    struct Wiper {
        oauth::PendingOAuthLogin& l;
        ~Wiper() { oauth::wipe_login(l); }
    } wiper{login};
    // The sign-in is already taken at this point, so after a mismatch another attempt needs a new
    // one.
    if (auto c = check_reconnect_address(login, *account); !c.ok()) co_return std::move(c).error();
    auto store = state.credentials();
    if (!store) co_return no_credential_store();
    auto job = [db = *db, store, id = account->id, tokens = login.tokens]() mutable {
        auto r = accounts::store_signed_in_tokens(*db, *store, id, tokens);
        oauth::PendingOAuthLogin copy{std::move(tokens), {}};
        oauth::wipe_login(copy);
        return r;
    };
    auto write = storage::run_blocking_job(app.blocking(), std::move(job));
    auto written = co_await std::move(write);
    if (!written.ok()) co_return std::move(written).error();
    // Restarts the watcher so that it runs with the new tokens in place; unlike the saves, this
    // does not wake the sync task.
    co_await restart_and_notify(app, state, *account, false);
    co_return Unit{};
}

// Applies one change to a stored account and returns the row as it stands afterwards. Change is
// called as change(db, id) on the blocking pool and returns a Result; the job's lambda is not
// mutable, so it must be callable as const.
template <class Change>
Task<Result<Account>> change_and_reread(app::AppHandle& app, app::AppState& state, std::string account_id,
                                        Change change) {
    // A deletion comes wholly before the change (which then finds no row)
    // or after its watcher's restart.
    auto changing = state.account_changes().lock(account_id);
    AsyncMutex::Guard held = co_await std::move(changing);
    auto db = co_await database(state);
    if (!db.ok()) co_return std::move(db).error();
    auto job = [db = *db, account_id, change = std::move(change)]() -> Result<Account> {
        // An error from the change leaves the job at once, without the second read. Reading back
        // in the same job, under the same lock, makes the answer show what was stored rather than
        // what was asked for.
        VELTA_TRY(change(*db, account_id));
        VELTA_ASSIGN_OR_RETURN(auto found, storage::db_get_account(*db, account_id));
        if (!found) return storage::account_not_found(account_id);
        return std::move(*found);
    };
    auto task = storage::run_blocking_job(app.blocking(), std::move(job));
    auto account = co_await std::move(task);
    // The error is passed on unchanged and the watcher keeps running as it was.
    if (!account.ok()) co_return account;
    co_await restart_and_notify(app, state, *account, true);
    co_return account;
}

// Removes an account in a fixed order: watcher, rows, secrets. The sync task is woken only when
// all of it succeeded.
Task<Result<Unit>> delete_body(app::AppHandle& app, app::AppState& state, std::string id) {
    // Held to the end: a save of the account ends before this starts, or starts after it ends.
    auto changing = state.account_changes().lock(id);
    AsyncMutex::Guard held = co_await std::move(changing);
    // Stopped before the rows go, so that no watcher is left working for an account whose rows are
    // being deleted.
    auto stop = state.stop_watcher(app, id);
    co_await std::move(stop);
    auto db = co_await database(state);
    if (!db.ok()) co_return std::move(db).error();
    auto store = state.credentials();
    // The rows first, then every secret; a stop in between leaves them to
    // the next start, and a later deletion of the id still removes them.
    auto job = [db = *db, store, id]() -> Result<Unit> {
        VELTA_TRY(accounts::delete_account_rows(*db, id));
        // Tested only after the rows are deleted: with no credential store the rows are gone all
        // the same, and the caller gets the error.
        if (!store) return no_credential_store();
        VELTA_TRY(accounts::remove_deleted_account_secrets(*db, *store, id));
        return Unit{};
    };
    auto task = storage::run_blocking_job(app.blocking(), std::move(job));
    auto done = co_await std::move(task);
    if (!done.ok()) co_return done;
    sync::notify_sync_task();
    co_return Unit{};
}

}  // namespace

// Hands the resolver over to the database task, which sends the list or the error. The resolver is
// moved from, so this coroutine must not answer through the call afterwards.
Task<void> get_accounts(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto task = detail::database_task(state->startup(), app.blocking(), std::move(call.resolver),
                                      [](storage::Db& db) { return storage::db_list_accounts(db); });
    co_await std::move(task);
}

Task<void> save_account(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto req = read_arg_or_answer<SaveAccountRequest>(call, "req");
    if (!req) co_return;
    auto body = save_account_body(app, *state, std::move(*req));
    answer_outcome(call, co_await std::move(body));
}

// Both arguments are read before the body starts, so a malformed request ends here and does not
// use up the sign-in.
Task<void> save_oauth_account(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account = read_arg_or_answer<Account>(call, "account");
    if (!account) co_return;
    auto flow_id = read_arg_or_answer<std::string>(call, "flowId");
    if (!flow_id) co_return;
    auto body = save_oauth_account_body(app, *state, std::move(*account), std::move(*flow_id));
    answer_outcome(call, co_await std::move(body));
}

Task<void> reconnect_oauth_account(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto flow_id = read_arg_or_answer<std::string>(call, "flowId");
    if (!flow_id) co_return;
    // Required as text; the check uses the stored account's address.
    if (!read_arg_or_answer<std::string>(call, "email")) co_return;
    auto body = reconnect_body(app, *state, std::move(*account_id), std::move(*flow_id));
    answer_outcome(call, co_await std::move(body));
}

Task<void> set_display_name(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto name = read_arg_or_answer<std::string>(call, "name");
    if (!name) co_return;
    // A blank name is not an error: the label is then an empty optional and is passed to the
    // database as such. A refused name is answered here, before any lock or job.
    auto label = normalize_label(*name);
    if (!label.ok()) {
        answer_error(call.resolver, label.error());
        co_return;
    }
    auto change = [label = *label](storage::Db& db, const std::string& id) {
        return storage::db_set_display_name(db, id, label);
    };
    auto body = change_and_reread(app, *state, std::move(*account_id), std::move(change));
    answer_outcome(call, co_await std::move(body));
}

Task<void> set_pop3_options(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto options = read_arg_or_answer<Pop3Options>(call, "options");
    if (!options) co_return;
    // An absent number of days passes and so does 1; only an explicit 0 is refused, before the
    // account is locked.
    if (options->delete_after_days && *options->delete_after_days == 0) {
        answer_error(call.resolver,
                     AppError::invalid(std::string(localized("durée de conservation nulle", "retention period of zero",
                                                             "Aufbewahrungsdauer von null"))));
        co_return;
    }
    auto change = [options = *options](storage::Db& db, const std::string& id) {
        return storage::db_set_pop3_options(db, id, options);
    };
    auto body = change_and_reread(app, *state, std::move(*account_id), std::move(change));
    answer_outcome(call, co_await std::move(body));
}

Task<void> delete_account(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto id = read_arg_or_answer<std::string>(call, "id");
    if (!id) co_return;
    auto body = delete_body(app, *state, std::move(*id));
    answer_outcome(call, co_await std::move(body));
}

// Looks up mail servers for the input, helped by the mail API when its access can be loaded.
// Failing to load it does not end the command; the error text goes to the discovery instead.
Task<void> discover_server(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto input = read_arg_or_answer<std::string>(call, "input");
    if (!input) co_return;
    // Two levels of optional: the outer one is empty when the argument could not be read, the
    // inner one when it was not given. The latter counts as false further down.
    auto exhaustive = read_arg_or_answer<std::optional<bool>>(call, "exhaustive");
    if (!exhaustive) co_return;

    std::optional<std::string> base_url;
    std::string access_error;
    // A start-up that failed ends the command at the gate.
    auto db = co_await database(*state);
    if (!db.ok()) {
        answer_error(call.resolver, db.error());
        co_return;
    }
    {
        // Loading the access may touch the database and the credential store, so it runs as a
        // blocking job. A missing store becomes an ordinary error of that job and ends up in
        // access_error.
        auto store = state->credentials();
        auto job = [db = *db, store]() -> Result<api::ApiAccess> {
            if (!store) return no_credential_store();
            return mail_api_access(*db, *store);
        };
        auto load = storage::run_blocking_job(app.blocking(), std::move(job));
        auto access = co_await std::move(load);
        if (access.ok()) base_url = std::move(access->base_url);
        else access_error = access.error().text();
    }
    // Without an HTTP client no discovery can run, so this is answered as an error, unlike a
    // failed access load.
    if (!state->http()) {
        answer_error(call.resolver, AppError::message("client HTTP"));
        co_return;
    }
    http::Client client = api::api_http_client(*state->http(), 256 * 1024);
    auto task = discover(client, std::move(*input), exhaustive->value_or(false), std::move(base_url),
                         std::move(access_error), state->discovery_timeout());
    DiscoveryResult result = co_await std::move(task);
    answer_value(call.resolver, result);
}

}  // namespace velta::commands
