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

Task<Result<Unit>> set_message_flag(const MailEnv& env, const Account& account, const LoginSecret& secret,
                                    const std::string& folder, std::uint32_t uid, std::string flag, bool value) {
    const std::string server_flag = flag == "seen" ? "\\Seen" : "\\Flagged";
    auto stored = co_await imap::imap_store_flags(env.tls, account, secret, folder, uid, server_flag, value);
    if (!stored) co_return std::move(stored).error();
    (void)co_await set_cache_flag(env, account.id, folder, uid, flag, value);
    auto copies = co_await find_copies(env, account.id, folder, uid);
    if (!copies) co_return Unit{};
    for (const Copy& copy : copies->copies) {
        if (copy.folder == folder && copy.uid == uid) continue;
        if (!copies->shared_gm_msgid) {
            auto done = co_await imap::imap_store_flags(env.tls, account, secret, copy.folder, copy.uid,
                                                        server_flag, value);
            if (!done) {
                log::warn(kLog, "drapeau non posé sur la copie {}/{} : {}", copy.folder, copy.uid,
                          done.error().text());
                continue;
            }
        }
        (void)co_await set_cache_flag(env, account.id, copy.folder, copy.uid, flag, value);
    }
    co_return Unit{};
}

Task<Result<Unit>> mark_flag_body(MailEnv env, MessageRef msg, std::string flag, bool value) {
    if (auto checked = check_folder_argument("folder", msg.folder); !checked.ok()) co_return checked.error();
    auto account = co_await load_account(env, msg.account_id);
    if (!account) co_return std::move(account).error();
    if (account->protocol == IncomingProtocol::Pop3) {
        auto set = co_await set_cache_flag(env, msg.account_id, msg.folder, msg.uid, flag, value);
        if (!set) co_return std::move(set).error();
        env.inbox_changed(msg.account_id);
        co_return Unit{};
    }
    auto secret = co_await env.credentials(*account);
    if (!secret) co_return std::move(secret).error();
    co_return co_await set_message_flag(env, *account, *secret, msg.folder, msg.uid, std::move(flag), value);
}

Task<Result<Unit>> mark_replied_body(MailEnv env, MessageRef msg, bool forwarded) {
    if (auto checked = check_folder_argument("folder", msg.folder); !checked.ok()) co_return checked.error();
    const std::string column = forwarded ? "forwarded" : "answered";
    auto account = co_await load_account(env, msg.account_id);
    if (!account) co_return std::move(account).error();
    if (account->protocol == IncomingProtocol::Imap) {
        auto secret = co_await env.credentials(*account);
        if (!secret) co_return std::move(secret).error();
        auto stored = co_await imap::imap_store_flags(env.tls, *account, *secret, msg.folder, msg.uid,
                                                      forwarded ? "$Forwarded" : "\\Answered", true);
        if (!stored) co_return std::move(stored).error();
    }
    (void)co_await set_cache_flag(env, msg.account_id, msg.folder, msg.uid, column, true);
    co_return Unit{};
}

namespace {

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
