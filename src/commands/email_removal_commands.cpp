/*
 * Moves or deletes one message, given by account, folder and UID. The two command handlers read
 * the arguments and pass them to the body coroutines, which load the account and branch on its
 * protocol. For POP3 the whole operation is a local delete followed by an inbox notification. For
 * the other accounts the server acts first, under the folder's write lock, and the cached row is
 * dropped only once the server has succeeded.
 */
#include "commands/email_removal_commands.h"

#include <fmt/format.h>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "core/log.h"
#include "mail/offline/folder_write_locks.h"
#include "mail/imap/message_removal.h"
#include "records/local_folders.h"
#include "storage/db/mail_cache_writes.h"

namespace velta::commands {

namespace {

// The job holds its own copy of `msg`, so it doesn't depend on the caller's reference while it
// runs on the database. Callers weigh a failure differently: the POP3 branches return it, because
// this delete is their whole operation, while the server branches discard it.
Task<Result<Unit>> drop_cached(const MailEnv& env, const MessageRef& msg) {
    auto work = [msg](storage::Db& db) -> Result<Unit> {
        VELTA_TRY(storage::db_delete_cached_email(db, msg.account_id, msg.folder, msg.uid));
        return Unit{};
    };
    auto task = on_database(env, std::move(work));
    co_return co_await std::move(task);
}

}  // namespace

std::string local_folder_move_text(std::string_view target) {
    return fmt::format("« {} » est un dossier local : rien n'y est déplacé", target);
}

// Both folder names are checked before the account is loaded, so a rejected name costs neither a
// database read nor a connection.
Task<Result<Unit>> move_email_body(MailEnv env, MessageRef msg, std::string target) {
    if (auto checked = check_folder_argument("folder", msg.folder); !checked.ok()) co_return checked.error();
    if (auto checked = check_folder_argument("target", target); !checked.ok()) co_return checked.error();
    auto pending_1 = load_account(env, msg.account_id);
    auto account = co_await std::move(pending_1);
    if (!account) co_return std::move(account).error();
    // This branch returns before credentials are requested: no server is contacted for a POP3
    // account.
    if (account->protocol == IncomingProtocol::Pop3) {
        // Any spelling of a local folder names that folder; moving there
        // must not delete the only copy.
        if (mail::is_local_folder_name(target)) co_return AppError::pop3(local_folder_move_text(target));
        // Any other target removes it: a POP3 account empties into the trash this way.
        auto pending_2 = drop_cached(env, msg);
        auto dropped = co_await std::move(pending_2);
        if (!dropped) co_return std::move(dropped).error();
        // Reached only after the row was deleted, so a failed delete raises no notification.
        env.inbox_changed(msg.account_id);
        co_return Unit{};
    }
    auto pending_3 = env.credentials(*account);
    auto secret = co_await std::move(pending_3);
    if (!secret) co_return std::move(secret).error();
    // One writer of the folder: a page fetch that asked the server before the
    // move would otherwise store the message again after it was dropped.
    auto locking = mail::lock_folder_writes(env.folder_writes, msg.account_id, msg.folder);
    // The guard lives until the coroutine returns, so the server move and the cache delete below
    // form one locked step. Releasing it between the two would let a page fetch store the row
    // again. It is taken after the credentials are ready, so waiting for them doesn't hold up
    // other writers of the folder.
    auto guard = co_await std::move(locking);
    auto pending_4 = imap::imap_move_to_folder(env.tls, *account, *secret, msg.folder, msg.uid, target);
    auto moved = co_await std::move(pending_4);
    // On a server error the cached row stays, and the cache keeps showing the message where the
    // server still has it.
    if (!moved) co_return std::move(moved).error();
    // The server moved it: a failed cache delete is mended by the next page fetch.
    auto pending_5 = drop_cached(env, msg);
    (void)co_await std::move(pending_5);
    co_return Unit{};
}

// Follows the same course as move_email_body, but without a target there is no local folder to
// refuse: a POP3 message is dropped from whichever folder holds it.
Task<Result<Unit>> delete_email_body(MailEnv env, MessageRef msg) {
    if (auto checked = check_folder_argument("folder", msg.folder); !checked.ok()) co_return checked.error();
    auto pending_6 = load_account(env, msg.account_id);
    auto account = co_await std::move(pending_6);
    if (!account) co_return std::move(account).error();
    if (account->protocol == IncomingProtocol::Pop3) {
        auto pending_7 = drop_cached(env, msg);
        auto dropped = co_await std::move(pending_7);
        if (!dropped) co_return std::move(dropped).error();
        env.inbox_changed(msg.account_id);
        co_return Unit{};
    }
    auto pending_8 = env.credentials(*account);
    auto secret = co_await std::move(pending_8);
    if (!secret) co_return std::move(secret).error();
    // Held across the server delete and the cache delete for the same reason as in
    // move_email_body.
    auto locking = mail::lock_folder_writes(env.folder_writes, msg.account_id, msg.folder);
    auto guard = co_await std::move(locking);
    auto pending_9 = imap::imap_delete_message(env.tls, *account, *secret, msg.folder, msg.uid);
    auto deleted = co_await std::move(pending_9);
    if (!deleted) co_return std::move(deleted).error();
    auto pending_10 = drop_cached(env, msg);
    (void)co_await std::move(pending_10);
    co_return Unit{};
}

Task<void> move_email(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    // A bare co_return here and after the argument reads leaves the reply to the helper that
    // failed; `answer` runs only once the body has produced an outcome.
    if (!state) co_return;
    auto msg = read_message_ref(call);
    if (!msg) co_return;
    auto target = read_folder_arg(call, "target");
    if (!target) co_return;
    auto task = move_email_body(mail_env(app, *state), std::move(*msg), std::move(*target));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> delete_email(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto msg = read_message_ref(call);
    if (!msg) co_return;
    auto task = delete_email_body(mail_env(app, *state), std::move(*msg));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

}  // namespace velta::commands
