/*
 * Serves the folder list and pages of cached mail. For IMAP, the fetch asks the server, stores the
 * list untouched, and then corrects the unread counts in the copy it returns; the cached view
 * applies its own correction each time it reads the stored list. POP3 accounts get both views from
 * local counts. Each command reads its arguments, builds an environment from the application state
 * and hands the work to a body function, whose result or error becomes the answer.
 */
#include "commands/email_folder_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "core/clock.h"
#include "core/log.h"
#include "mail/watch/hidden_unseen.h"
#include "mail/imap/list_folders.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/hidden_unread.h"
#include "storage/local_folder_list.h"
#include "storage/thread_info.h"

namespace velta::commands {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::commands::email";

// Both folder commands use this for POP3. The account id is copied into the job, so the job does
// not depend on the caller's string.
Task<Result<std::vector<Folder>>> local_folders(const MailEnv& env, const std::string& account_id) {
    auto read = [account_id](storage::Db& db) { return storage::cached_folder_counts(db, account_id); };
    auto reading = on_database(env, std::move(read));
    co_return co_await std::move(reading);
}

}  // namespace

// Failures up to and including the server listing are returned as errors. After that the list is
// in hand, and neither a failed store nor an unavailable database stops it from being returned.
Task<Result<std::vector<Folder>>> fetch_folders_body(MailEnv env, std::string account_id) {
    auto loading = load_account(env, account_id);
    auto account = co_await std::move(loading);
    if (!account) co_return std::move(account).error();
    if (account->protocol == IncomingProtocol::Pop3) {
        auto listing = local_folders(env, account->id);
        co_return co_await std::move(listing);
    }
    auto asking = env.credentials(*account);
    auto secret = co_await std::move(asking);
    if (!secret) co_return std::move(secret).error();
    auto listing = imap::imap_list_folders(env.tls, *account, *secret);
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::move(listed).error();
    std::vector<Folder> folders = std::move(*listed);

    // A separate copy goes to the cache because `folders` is corrected further down. The stored
    // list must keep the server's own counts, since cached_folders_body applies its correction to
    // what it reads.
    const std::vector<Folder> as_listed = folders;
    auto store = [id = account->id, as_listed](storage::Db& db) {
        return storage::db_set_cached_folders(db, id, as_listed);
    };
    auto storing = on_database(env, std::move(store));
    if (auto stored = co_await std::move(storing); !stored.ok())
        log::warn(kLog, "liste de dossiers non mémorisée pour {} : {}", account->email, stored.error().text());

    auto db = co_await env.startup->wait_for_database_async();
    if (!db.ok()) co_return folders;  // the list as the server counts it
    mail::HiddenUnseenEnv hidden{std::move(db).value(), env.blocking, &env.tls};
    // The correction works on `folders` in place, so it has to finish before the list is returned.
    auto refreshing = mail::refresh_hidden_unseen(std::move(hidden), *account, *secret, folders);
    co_await std::move(refreshing);
    co_return folders;
}

// Needs no credentials and opens no connection. The inner optional separates "no list stored yet"
// from a stored list that is empty; a POP3 account always gets a list, even an empty one.
Task<Result<std::optional<std::vector<Folder>>>> cached_folders_body(MailEnv env, std::string account_id) {
    using Answer = std::optional<std::vector<Folder>>;
    auto loading = load_account(env, account_id);
    auto account = co_await std::move(loading);
    if (!account) co_return std::move(account).error();
    if (account->protocol == IncomingProtocol::Pop3) {
        auto listing = local_folders(env, account->id);
        auto local = co_await std::move(listing);
        if (!local) co_return std::move(local).error();
        co_return Answer{std::move(*local)};
    }
    auto read = [id = account->id](storage::Db& db) -> Result<Answer> {
        VELTA_ASSIGN_OR_RETURN(auto stored, storage::db_get_cached_folders(db, id));
        // Counts are corrected only when a list was stored, and only in the answer being built; an
        // absent list passes through as none.
        if (stored) storage::cache_unread_counts(db, id, *stored);
        return stored;
    };
    auto reading = on_database(env, std::move(read));
    co_return co_await std::move(reading);
}

Task<Result<std::vector<EmailSummary>>> cached_emails_body(MailEnv env, std::string account_id, std::string folder,
                                                           std::optional<std::uint32_t> page) {
    // A missing page means page 0, and page 3 starts at row 150. The product is taken in 64 bits
    // because a large page number times 50 would wrap in 32 bits and show an early page again.
    const std::uint64_t offset = static_cast<std::uint64_t>(page.value_or(0)) * kCachedPageSize;
    // The query takes a 32-bit offset. Page 85899345 still fits with offset 4294967250, while page
    // 85899346 would need 4294967300 and gets an empty list.
    if (offset > 0xffffffffu) co_return std::vector<EmailSummary>{};  // past any cache
    auto read = [account_id, folder, offset](storage::Db& db) -> Result<std::vector<EmailSummary>> {
        VELTA_ASSIGN_OR_RETURN(auto list, storage::db_list_cached_emails(db, account_id, folder, kCachedPageSize,
                                                                         static_cast<std::uint32_t>(offset)));
        // The rows come without their conversation details; these are filled in within the same
        // database job.
        storage::fill_thread_info(db, account_id, folder, list);
        return list;
    };
    auto reading = on_database(env, std::move(read));
    co_return co_await std::move(reading);
}

Task<void> fetch_folders(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto task = fetch_folders_body(mail_env(app, *state), std::move(*account_id));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> cached_folders(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto task = cached_folders_body(mail_env(app, *state), std::move(*account_id));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> cached_emails(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto folder = read_arg_or_answer<std::string>(call, "folder");
    if (!folder) co_return;
    // Two levels of optional: the outer one is empty when the argument could not be read and the
    // call has been answered, the inner one when no page was given, which is allowed.
    auto page = read_arg_or_answer<std::optional<std::uint32_t>>(call, "page");
    if (!page) co_return;
    auto task = cached_emails_body(mail_env(app, *state), std::move(*account_id), std::move(*folder), *page);
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

}  // namespace velta::commands
