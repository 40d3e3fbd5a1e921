/*
 * Changes the read, flagged, answered and forwarded marks of one message. A command reads its
 * arguments, loads the account, and for IMAP sends the mark to the server before any cache row is
 * touched, so a refused STORE leaves the cache as it was. POP3 accounts have no server step and
 * only the local row changes. For read and flagged, the change then spreads to the other copies
 * that the database lookup finds. The cache writes and the lookup run as jobs handed to
 * on_database, while the server work is awaited between them.
 */
#include "commands/email_flag_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "core/log.h"
#include "mail/imap/store_flags.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/db/thread_queries.h"

namespace velta::commands {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::commands::email";

// The strings are taken by value and moved into the job, so the job owns all it needs and refers
// to nothing in the caller's frame. The flag is the cache's own name for the mark, such as "seen"
// or "answered", not the IMAP one.
Task<Result<Unit>> set_cache_flag(const MailEnv& env, std::string account_id, std::string folder, std::uint32_t uid,
                                  std::string flag, bool value) {
    auto work = [account_id = std::move(account_id), folder = std::move(folder), uid, flag = std::move(flag),
                 value](storage::Db& db) -> Result<Unit> {
        VELTA_TRY(storage::db_set_email_flag(db, account_id, folder, uid, flag, value));
        return Unit{};
    };
    auto task = on_database(env, std::move(work));
    co_return co_await std::move(task);
}

// The answer can include the message that was asked about, which is why set_message_flag skips
// that row itself.
Task<Result<storage::MessageCopies>> find_copies(const MailEnv& env, std::string account_id, std::string folder,
                                                 std::uint32_t uid) {
    auto work = [account_id = std::move(account_id), folder = std::move(folder),
                 uid](storage::Db& db) -> Result<storage::MessageCopies> {
        return storage::db_find_message_copies(db, account_id, folder, uid);
    };
    auto task = on_database(env, std::move(work));
    co_return co_await std::move(task);
}

}  // namespace

// Works in three steps: STORE on the server, the named cache row, then the copies. Only a failure
// of the first STORE reaches the caller. The arguments held by reference must live until the task
// ends, which mark_flag_body ensures by awaiting it at once.
Task<Result<Unit>> set_message_flag(const MailEnv& env, const Account& account, const LoginSecret& secret,
                                    const std::string& folder, std::uint32_t uid, std::string flag, bool value) {
    const std::string server_flag = flag == "seen" ? "\\Seen" : "\\Flagged";
    auto pending_1 = imap::imap_store_flags(env.tls, account, secret, folder, uid, server_flag, value);
    auto stored = co_await std::move(pending_1);
    if (!stored) co_return std::move(stored).error();
    // The server already holds the mark here, so the outcome of the cache write does not change
    // the answer.
    auto pending_2 = set_cache_flag(env, account.id, folder, uid, flag, value);
    (void)co_await std::move(pending_2);
    auto pending_3 = find_copies(env, account.id, folder, uid);
    auto copies = co_await std::move(pending_3);
    // Without the list of copies the message itself is still marked, so the call succeeds.
    if (!copies) co_return Unit{};
    for (const Copy& copy : copies->copies) {
        if (copy.folder == folder && copy.uid == uid) continue;
        // Copies that share one Gmail message id are one message under several folders, so the
        // first STORE covered them all. Otherwise each copy is a separate message on the server
        // and needs its own STORE.
        if (!copies->shared_gm_msgid) {
            auto pending_4 = imap::imap_store_flags(env.tls, account, secret, copy.folder, copy.uid,
                                                        server_flag, value);
            auto done = co_await std::move(pending_4);
            if (!done) {
                log::warn(kLog, "drapeau non posé sur la copie {}/{} : {}", copy.folder, copy.uid,
                          done.error().text());
                // Skipping the cache write keeps this copy's row in step with the server, which
                // refused the mark; the remaining copies are still tried.
                continue;
            }
        }
        auto pending_5 = set_cache_flag(env, account.id, copy.folder, copy.uid, flag, value);
        (void)co_await std::move(pending_5);
    }
    co_return Unit{};
}

// The folder name is checked before the account is loaded or anything is sent. The protocol then
// decides whether credentials are needed at all.
Task<Result<Unit>> mark_flag_body(MailEnv env, MessageRef msg, std::string flag, bool value) {
    if (auto checked = check_folder_argument("folder", msg.folder); !checked.ok()) co_return checked.error();
    auto pending_6 = load_account(env, msg.account_id);
    auto account = co_await std::move(pending_6);
    if (!account) co_return std::move(account).error();
    if (account->protocol == IncomingProtocol::Pop3) {
        // For POP3 the cache row is the only record of the mark, so here a failed write is the
        // answer's error. The change is announced only once the write has succeeded.
        auto pending_7 = set_cache_flag(env, msg.account_id, msg.folder, msg.uid, flag, value);
        auto set = co_await std::move(pending_7);
        if (!set) co_return std::move(set).error();
        env.inbox_changed(msg.account_id);
        co_return Unit{};
    }
    auto pending_8 = env.credentials(*account);
    auto secret = co_await std::move(pending_8);
    if (!secret) co_return std::move(secret).error();
    auto pending_9 = set_message_flag(env, *account, *secret, msg.folder, msg.uid, std::move(flag), value);
    co_return co_await std::move(pending_9);
}

// Acts on the named message alone and does not look for copies. With forwarded true, the server
// gets $Forwarded and the cache "forwarded"; with false, they get \Answered and "answered".
Task<Result<Unit>> mark_replied_body(MailEnv env, MessageRef msg, bool forwarded) {
    if (auto checked = check_folder_argument("folder", msg.folder); !checked.ok()) co_return checked.error();
    const std::string column = forwarded ? "forwarded" : "answered";
    auto pending_10 = load_account(env, msg.account_id);
    auto account = co_await std::move(pending_10);
    if (!account) co_return std::move(account).error();
    if (account->protocol == IncomingProtocol::Imap) {
        auto pending_11 = env.credentials(*account);
        auto secret = co_await std::move(pending_11);
        if (!secret) co_return std::move(secret).error();
        const std::string server_flag = forwarded ? "$Forwarded" : "\\Answered";
        auto pending_12 = imap::imap_store_flags(env.tls, *account, *secret, msg.folder, msg.uid, server_flag, true);
        auto stored = co_await std::move(pending_12);
        if (!stored) co_return std::move(stored).error();
    }
    // Reached by POP3 accounts directly and by IMAP accounts only after the server took the mark.
    auto pending_13 = set_cache_flag(env, msg.account_id, msg.folder, msg.uid, column, true);
    (void)co_await std::move(pending_13);
    co_return Unit{};
}

namespace {

// Shared by mark_read and mark_flagged: `key` is the argument that holds the boolean, `flag` the
// mark to change. The early returns send nothing themselves, because the helpers that read the
// arguments answer the call when they fail.
Task<void> answer_flag(app::AppHandle& app, platform::Invocation& call, std::string_view key, std::string flag) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto msg = read_message_ref(call);
    if (!msg) co_return;
    auto value = read_arg_or_answer<bool>(call, key);
    if (!value) co_return;
    auto task = mark_flag_body(mail_env(app, *state), std::move(*msg), std::move(flag), *value);
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

}  // namespace

Task<void> mark_read(app::AppHandle& app, platform::Invocation& call) {
    co_await answer_flag(app, call, "read", "seen");
}

Task<void> mark_flagged(app::AppHandle& app, platform::Invocation& call) {
    co_await answer_flag(app, call, "flagged", "flagged");
}

Task<void> mark_replied(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto msg = read_message_ref(call);
    if (!msg) co_return;
    auto forwarded = read_arg_or_answer<bool>(call, "forwarded");
    if (!forwarded) co_return;
    auto task = mark_replied_body(mail_env(app, *state), std::move(*msg), *forwarded);
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

}  // namespace velta::commands
