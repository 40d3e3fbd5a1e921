/*
 * Serves two commands that parse a message anew through fresh_detail. The handlers read the
 * arguments, build a MailEnv and answer with whatever the body returns; the bodies check the
 * folder, load the account and then read the message. Fetching an attachment writes nothing, while
 * re-verifying merges the fresh result with the cached row, stores it and returns a version with
 * filtered authentication results.
 */
#include "commands/message_source_commands.h"

#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/email_fetch_commands.h"
#include "commands/responses.h"
#include "core/ui_language.h"
#include "mail/imap/message_fetch.h"
#include "message/own_provider_auth_results.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/mail_cache_writes.h"

namespace velta::commands {

namespace {

// The message parsed from its source; nothing is written.
Task<Result<EmailDetail>> fresh_detail(const MailEnv& env, const Account& account, const MessageRef& msg) {
    // POP3 mail is read from the database, so this branch asks for no login and opens no
    // connection. The job captures copies because it runs on the blocking pool.
    if (account.protocol == IncomingProtocol::Pop3) {
        auto work = [msg, denv = env.detail](storage::Db& db) {
            return local_message_detail(db, msg.account_id, msg.folder, msg.uid, denv);
        };
        auto reading = on_database(env, std::move(work));
        co_return co_await std::move(reading);
    }
    // A failure to get the secret ends the read here, before the fetch is started.
    auto asking = env.credentials(account);
    auto secret = co_await std::move(asking);
    if (!secret) co_return std::move(secret).error();
    // A peek: the fetch must not mark the message read on the server.
    auto fetching = imap::imap_fetch_message(env.tls, env.blocking, env.detail, account, *secret, msg.folder, msg.uid);
    co_return co_await std::move(fetching);
}

}  // namespace

// With attachments a.pdf, b.pdf, a.pdf: index 2 and name a.pdf give the third, index 1 and name
// a.pdf fall back to the first, and index 5 without a name finds nothing.
Result<std::string> choose_attachment(const std::vector<Attachment>& attachments, std::uint64_t index,
                                      const std::optional<std::string>& name) {
    const Attachment* chosen = nullptr;
    if (index < attachments.size() && (!name || attachments[index].name == *name)) {
        chosen = &attachments[index];
    } else if (name) {
        for (const auto& a : attachments)
            if (a.name == *name) {
                chosen = &a;
                break;
            }
    }
    if (!chosen)
        return AppError::invalid(std::string(localized("pièce jointe introuvable", "attachment not found", "Anhang nicht gefunden")));
    // This tests whether content is present, not its length, so an empty attachment whose content
    // is set is still returned.
    if (!chosen->content_base64)
        return AppError::message(std::string(localized("contenu de la pièce jointe indisponible",
                                                       "attachment content unavailable",
                                                       "Inhalt des Anhangs nicht verfügbar")));
    return *chosen->content_base64;
}

// The whole message is read again for one attachment, and the index counts in the list just
// parsed, not in the cached one.
Task<Result<std::string>> fetch_attachment_body(MailEnv env, MessageRef msg, std::uint64_t index,
                                                std::optional<std::string> name) {
    if (auto checked = check_folder_argument("folder", msg.folder); !checked.ok()) co_return checked.error();
    auto loading = load_account(env, msg.account_id);
    auto account = co_await std::move(loading);
    if (!account) co_return std::move(account).error();
    auto reading = fresh_detail(env, *account, msg);
    auto detail = co_await std::move(reading);
    if (!detail) co_return std::move(detail).error();
    co_return choose_attachment(detail->attachments, index, name);
}

// The source is read before the cache is looked up, so a failed read or lookup returns its error
// with nothing written.
Task<Result<EmailDetail>> reverify_email_body(MailEnv env, MessageRef msg) {
    if (auto checked = check_folder_argument("folder", msg.folder); !checked.ok()) co_return checked.error();
    auto loading = load_account(env, msg.account_id);
    auto account = co_await std::move(loading);
    if (!account) co_return std::move(account).error();
    auto reading = fresh_detail(env, *account, msg);
    auto fresh = co_await std::move(reading);
    if (!fresh) co_return std::move(fresh).error();
    auto lookup = [msg](storage::Db& db) { return storage::db_get_cached_email(db, msg.account_id, msg.folder, msg.uid); };
    auto looking = on_database(env, std::move(lookup));
    auto cached = co_await std::move(looking);
    if (!cached) co_return std::move(cached).error();
    EmailDetail detail = std::move(*fresh);
    // Without a cached row the fresh flags stand as they are.
    if (*cached) {
        // The read state is the user's, as the cache holds it.
        detail.seen = (*cached)->seen;
        // True on either side wins: fresh false with cached true stays true, so reading the
        // message again cannot clear the flag.
        detail.mdn_sent = detail.mdn_sent || (*cached)->mdn_sent;
    }
    // The job holds its own copy, since detail is still changed and returned below.
    auto store = [id = msg.account_id, detail](storage::Db& db) -> Result<Unit> {
        VELTA_TRY(storage::db_upsert_cached_email(db, id, detail.folder, detail));
        return Unit{};
    };
    // The outcome is dropped on purpose: if the write fails, the caller still gets the fresh
    // analysis.
    auto storing = on_database(env, std::move(store));
    (void)co_await std::move(storing);
    // Done after the copy for the store was taken, so the cache receives the results unfiltered
    // and only the answer is narrowed to those kept for the account's IMAP host.
    detail.meta.auth = search::keep_auth_results_from_own_provider(detail.meta.auth, account->imap_host);
    co_return detail;
}

Task<void> fetch_attachment(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto msg = read_message_ref(call);
    if (!msg) co_return;
    // The test below is for a failed read, so index 0 passes.
    auto index = read_arg_or_answer<std::uint64_t>(call, "index");
    if (!index) co_return;
    // Two levels of optional: an empty outer one means the call was answered with an error, an
    // empty inner one that no name was given.
    auto name = read_arg_or_answer<std::optional<std::string>>(call, "name");
    if (!name) co_return;
    auto task = fetch_attachment_body(mail_env(app, *state), std::move(*msg), *index, std::move(*name));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> reverify_email(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto msg = read_message_ref(call);
    if (!msg) co_return;
    auto task = reverify_email_body(mail_env(app, *state), std::move(*msg));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

}  // namespace velta::commands
