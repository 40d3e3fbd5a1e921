/*
 * Runs the account session: most commands open the directory call, do their remote step and then
 * touch the two settings that hold the session token and the account id. Signing in and clearing
 * both go through one write helper, so the pair changes together. The configuration in an opened
 * call is a snapshot taken at opening, which is why signing in opens the call a second time after
 * storing its token. Deleting the account depends on the strict order of its steps, since each one
 * removes something the earlier ones needed.
 */
#include "commands/veltatransfer/directory_session_commands.h"

#include "api/api_settings.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "commands/veltatransfer/directory_call.h"
#include "commands/veltatransfer/login_key_backup.h"
#include "core/unicode_trim.h"
#include "storage/blocking_job.h"
#include "storage/db/settings.h"
#include "veltatransfer/directory/account_calls.h"
#include "veltatransfer/directory/account_view.h"
#include "veltatransfer/directory/identity_token.h"

namespace velta::commands {

namespace {

// Written beside the token by write_session and read back for the status answer, where an empty
// value counts as no account.
constexpr std::string_view kAccountIdSetting = "directory_account_id";

// Token and account id go together: the id is the backup's key-derivation
// context, so a new token must never sit beside an old id.
Task<Result<Unit>> write_session(app::AppHandle& app, std::shared_ptr<storage::Db> db, std::string token,
                                 std::string account_id) {
    // Both pairs go into a single db_set_settings call; two writes in a row could stop after the
    // first and leave a mixed session.
    auto job = [db = std::move(db), token = std::move(token), account_id = std::move(account_id)]() -> Result<Unit> {
        VELTA_TRY(storage::db_set_settings(
            *db, {{std::string(veltatransfer::kDirectorySessionTokenSetting), token},
                  {std::string(kAccountIdSetting), account_id}}));
        return Unit{};
    };
    auto writing = storage::run_blocking_job(app.blocking(), std::move(job));
    co_return co_await std::move(writing);
}

// Signs out locally by storing empty strings for both settings, not by deleting the rows. The
// write's result is held until the end, so the identity token is forgotten even when the database
// write failed.
Task<Result<Unit>> clear_session(app::AppHandle& app, std::shared_ptr<storage::Db> db) {
    auto clearing = write_session(app, std::move(db), {}, {});
    auto cleared = co_await std::move(clearing);
    veltatransfer::forget_identity_token();
    // Confirmed senders stay: the directory confirmed what an address
    // publishes, which does not depend on who was signed in.
    co_return cleared;
}

}  // namespace

// Stores the directory's base address. An argument of nothing but whitespace trims to empty, skips
// the normalisation and is stored as an empty string, so a blank field clears the address instead
// of being refused.
Task<void> set_directory_url(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto base_url = read_arg_or_answer<std::string>(call, "baseUrl");
    if (!base_url) co_return;
    const std::string_view trimmed = trim_unicode_whitespace(*base_url);
    std::string value;
    if (!trimmed.empty()) {
        // Refused before the gate: a bad address never waits on the database.
        auto normalized = api::normalize_service_url(trimmed, api::ServiceUrl::Directory);
        if (!normalized.ok()) co_return answer_error(call.resolver, normalized.error());
        value = std::move(normalized).value();
    }
    // The resolver moves away here, so nothing may answer through `call` afterwards. The value is
    // captured by move because the closure must not depend on this frame.
    answer_with_database(app, *state, std::move(call.resolver), [value = std::move(value)](storage::Db& db) -> Result<Unit> {
        VELTA_TRY(storage::db_set_setting(db, veltatransfer::kDirectoryBaseUrlSetting, value));
        return Unit{};
    });
}

Task<void> get_directory_status(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_directory_command(app, call);
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    auto job = [db = opened->dir.db, config = opened->dir.config]() -> Result<DirectoryStatus> {
        VELTA_ASSIGN_OR_RETURN(auto id, storage::db_get_setting(*db, kAccountIdSetting));
        // The session flag follows the token alone. The id is filled in only when it is present
        // and not empty: after clear_session the stored id is "", so account_id stays unset in the
        // answer.
        DirectoryStatus status;
        status.base_url = config.directory_base;
        status.logged_in = config.session_token.has_value();
        if (id && !id->empty()) status.account_id = std::move(*id);
        return status;
    };
    auto reading = storage::run_blocking_job(app.blocking(), std::move(job));
    answer(call.resolver, co_await std::move(reading));
}

// Signs in, stores the session and then runs the key backup step, whose result is the command's
// answer. The steps cannot be swapped: the backup step takes a freshly opened call, and that must
// come after write_session. An error while storing or reopening is answered as the command's
// error, although the directory has by then accepted the sign-in.
Task<void> directory_login(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_directory_command(app, call, {.texts = {"email", "password"}});
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    DirectoryCall& dir = opened->dir;
    // The password is needed twice, for the login call and again for the backup step, so it stays
    // in one SecretText and the login call gets a copy.
    SecretText secret(std::move(opened->texts[1]));
    auto logging_in = veltatransfer::directory_login_call(dir.ctx, dir.config, std::move(opened->texts[0]),
                                                          std::string(secret.view()));
    auto logged_in = co_await std::move(logging_in);
    if (!logged_in.ok()) co_return answer_error(call.resolver, logged_in.failure().error());
    auto writing = write_session(app, dir.db, logged_in->token, logged_in->account_id);
    auto written = co_await std::move(writing);
    if (!written.ok()) co_return answer_error(call.resolver, written.error());
    after_directory_login(app, dir.db);
    // dir.config was loaded before the sign-in and cannot hold the new token; loading again reads
    // the settings as they stand now.
    auto reopening = open_directory_call(app, *opened->state);
    auto reopened = co_await std::move(reopening);
    if (!reopened.ok()) co_return answer_error(call.resolver, reopened.error());
    auto step = login_key_backup_step(app, std::move(reopened).value(), std::move(secret));
    answer_value(call.resolver, co_await std::move(step));
}

Task<void> directory_logout(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_directory_command(app, call);
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    // The service is told when it can be; the local session goes regardless.
    auto telling = veltatransfer::directory_logout_call(opened->dir.ctx, opened->dir.config);
    // The outcome is not looked at. Once the call has been opened, an unreachable service still
    // leads to clear_session, and only a failed local write makes the sign-out answer an error.
    co_await std::move(telling);
    auto clearing = clear_session(app, opened->dir.db);
    auto cleared = co_await std::move(clearing);
    if (!cleared.ok()) co_return answer_error(call.resolver, cleared.error());
    answer_null(call.resolver);
}

// Removes two things held remotely: the account, by password, and then its directory entry, by
// identity token. A failure up to and including the account's deletion returns early with the
// local session untouched. After that point the function runs through to the clearing, whatever
// became of the entry.
Task<void> directory_delete_account(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_directory_command(app, call, {.texts = {"password"}});
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    DirectoryCall& dir = opened->dir;
    // The identity token first: once the account is gone it can no longer be had.
    auto getting = veltatransfer::directory_identity_token(dir.ctx, dir.config);
    auto token = co_await std::move(getting);
    if (!token.ok()) co_return answer_error(call.resolver, token.failure().error());
    // The account service checks the password: a refusal leaves both in place.
    auto deleting = veltatransfer::directory_delete_account_call(dir.ctx, dir.config, std::move(opened->texts[0]));
    auto deleted = co_await std::move(deleting);
    if (!deleted.ok()) co_return answer_error(call.resolver, deleted.failure().error());
    auto removing = veltatransfer::directory_delete_entry_call(dir.ctx, dir.config, *token);
    auto removed = co_await std::move(removing);
    // One more try, and only for a failure marked before_reply; a refusal the service actually
    // sent is not repeated. The second outcome replaces the first, so the checks below see only
    // the latest.
    if (!removed.ok() && removed.failure().before_reply) {
        auto again = veltatransfer::directory_delete_entry_call(dir.ctx, dir.config, *token);
        removed = co_await std::move(again);
    }
    // The account no longer exists: the local session goes in every case.
    auto clearing = clear_session(app, dir.db);
    auto cleared = co_await std::move(clearing);
    // The entry's failure is answered ahead of a failed clearing, so when both went wrong the user
    // hears about the entry.
    if (!removed.ok())
        co_return answer_error(call.resolver,
                               AppError::message(veltatransfer::entry_not_removed_text(removed.failure().message)));
    if (!cleared.ok()) co_return answer_error(call.resolver, cleared.error());
    answer_value(call.resolver, *deleted);
}

Task<void> directory_me(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_directory_command(app, call);
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    auto fetching = veltatransfer::directory_fetch_account(opened->dir.ctx, opened->dir.config);
    auto account = co_await std::move(fetching);
    // to_result turns the directory call's own failure type into the plain Result that answer
    // takes.
    answer(call.resolver, std::move(account).to_result());
}

Task<void> directory_change_password(app::AppHandle& app, platform::Invocation& call) {
    std::optional<bool> revoke;
    // revokeOthers is read through `then`, so a bad value is answered after the two passwords were
    // read but before the database wait. The lambda writes `revoke` by reference; past the nullopt
    // check below it is known to hold a value and may be dereferenced.
    auto opening = open_directory_command(
        app, call, {.texts = {"currentPassword", "newPassword"}, .then = [&] {
                        revoke = read_arg_or_answer<bool>(call, "revokeOthers");
                        return revoke.has_value();
                    }});
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    DirectoryCall& dir = opened->dir;
    SecretText next_secret(std::move(opened->texts[1]));
    // Sealed with the new password, so the backup opens with it once changed.
    auto building = password_change_backup(app, dir, next_secret);
    auto backup = co_await std::move(building);
    // The backup goes along in the same request as the password change, not in a later one, so
    // that the two reach the service together.
    auto changing = veltatransfer::directory_change_password_call(dir.ctx, dir.config, std::move(opened->texts[0]),
                                                                  std::string(next_secret.view()), *revoke,
                                                                  std::move(backup));
    auto changed = co_await std::move(changing);
    answer(call.resolver, std::move(changed).to_result());
}

}  // namespace velta::commands
