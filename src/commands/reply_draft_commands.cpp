/*
 * Keeps the reply being written in the database and mirrors it to the account's drafts folder over
 * IMAP. Saving and discarding both change the local store first and then contact the server, so a
 * lost connection cannot undo the local step. The server part is shared: store_on_server files a
 * message when given one and removes the copy when given none. A separate path fetches a draft by
 * folder and UID and reports what editing it here would lose. The command coroutines at the end
 * read arguments and pass the outcome to answer.
 */
#include "commands/reply_draft_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/message_args.h"
#include "commands/responses.h"
#include "core/log.h"
#include "core/with_timeout.h"
#include "mail/drafts/draft_losses.h"
#include "mail/drafts/reply_draft_message.h"
#include "mail/drafts/store_draft.h"
#include "mail/imap/message_fetch.h"
#include "mail/outgoing/message_id.h"
#include "storage/db/drafts.h"

namespace velta::commands {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::mail::drafts";

AppError timed_out() { return AppError::message("délai dépassé"); }

// True for an empty string too, since the search then finds nothing.
bool is_blank(std::string_view s) {
    return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// Returns the draft as the database layer hands it back, and the caller goes on with that version.
// The lambda is mutable because it moves its captured draft into the save, so it can run just
// once.
Task<Result<ReplyDraft>> store_locally(const MailEnv& env, std::string account_id, ReplyDraft draft) {
    auto work = [id = std::move(account_id), draft = std::move(draft)](storage::Db& db) mutable {
        return storage::save_reply_draft_local(db, id, std::move(draft));
    };
    auto task = on_database(env, std::move(work));
    co_return co_await std::move(task);
}

// The optional in the result is the message id kept with the stored draft; it is empty when there
// was none under this key.
Task<Result<std::optional<std::string>>> take_locally(const MailEnv& env, std::string account_id, std::string key) {
    auto work = [id = std::move(account_id), key = std::move(key)](storage::Db& db) {
        return storage::db_take_reply_draft(db, id, key);
    };
    auto task = on_database(env, std::move(work));
    co_return co_await std::move(task);
}

// The server work of a save or a discard, under the limit: none when the
// limit ran out (the session is dropped with the losing task).
Task<std::optional<Result<bool>>> store_on_server(const MailEnv& env, const Account& account,
                                                  const LoginSecret& secret, std::string message_id,
                                                  std::optional<std::string> message) {
    // The Message-ID identifies the server copy. The task is created here but awaited under the
    // limit, so connecting and signing in count towards the same 20 seconds.
    auto work = mail::imap_store_draft(env.tls, account, secret, std::move(message_id), std::move(message));
    auto limited = with_timeout(*env.tls.clock, kDraftServerLimit, std::move(work));
    co_return co_await std::move(limited);
}

}  // namespace

// An error means that the account, the local store or the login secret failed. Once a login is at
// hand, server trouble is reported as an outcome such as Failed or NoFolder, because the draft is
// already kept on the device.
Task<Result<DraftSaveOutcome>> save_reply_draft_body(MailEnv env, std::string account_id, ReplyDraft draft) {
    auto loading = load_account(env, account_id);
    auto account = co_await std::move(loading);
    if (!account) co_return std::move(account).error();

    // Replaces whatever time the front end sent, so drafts are dated by the device's clock.
    draft.updated_at = env.tls.clock->unix_seconds();
    // The id has to be set before the local store: the stored draft and the server copy then share
    // it, and a later discard can find that copy. An id that is already there is kept, so repeated
    // saves refer to the same message.
    if (is_blank(draft.message_id)) draft.message_id = mail::make_message_id(account->email);

    auto storing = store_locally(env, account_id, std::move(draft));
    auto stored = co_await std::move(storing);
    if (!stored) co_return std::move(stored).error();

    // Both exits come before the secret is asked for, so a draft that stays on the device can be
    // saved without a stored password.
    if (account->protocol == IncomingProtocol::Pop3) co_return DraftSaveOutcome::Local;
    if (stored->local_only) co_return DraftSaveOutcome::Protected;

    auto asking = env.credentials(*account);
    auto secret = co_await std::move(asking);
    if (!secret) co_return std::move(secret).error();

    // Built from the stored draft, since the argument was moved away above. A draft that cannot
    // yet be made into a message is reported as Incomplete and remains stored locally.
    auto message = mail::build_reply_draft(*account, *stored, env.tls.clock->system_now());
    if (!message) {
        log::info(kLog, "brouillon gardé sur l'appareil seulement : {}", message.error().text());
        co_return DraftSaveOutcome::Incomplete;
    }
    auto sending = store_on_server(env, *account, *secret, stored->message_id, std::move(*message));
    auto done = co_await std::move(sending);
    // done has two layers: an empty optional is the time limit, and a Result holding an error is a
    // refusal or a broken connection. Both are logged and both answer Failed.
    if (!done) {
        log::warn(kLog, "brouillon non déposé ({}) : délai dépassé", account->email);
        co_return DraftSaveOutcome::Failed;
    }
    if (!*done) {
        log::warn(kLog, "brouillon non déposé ({}) : {}", account->email, done->error().text());
        co_return DraftSaveOutcome::Failed;
    }
    // The remaining boolean tells whether the copy was filed: true gives Saved, false gives
    // NoFolder.
    co_return **done ? DraftSaveOutcome::Saved : DraftSaveOutcome::NoFolder;
}

// Takes the draft out of the local store, then removes its server copy. The id found with the
// stored draft wins over the caller's: with "a@x" stored and "b@x" passed, "a@x" is the one
// removed.
Task<Result<Unit>> discard_reply_draft_body(MailEnv env, std::string account_id, std::string key,
                                            std::optional<std::string> message_id) {
    auto loading = load_account(env, account_id);
    auto account = co_await std::move(loading);
    if (!account) co_return std::move(account).error();

    auto taking = take_locally(env, account_id, std::move(key));
    auto taken = co_await std::move(taking);
    if (!taken) co_return std::move(taken).error();

    // The stored draft knows the copy that was really filed. A blank id (a
    // reply never saved) names no server copy: nothing to sign in for.
    std::optional<std::string> target = *taken ? std::move(*taken) : std::move(message_id);
    if (!target || is_blank(*target)) co_return Unit{};
    // Tested after the local step, so a POP3 draft is still taken from the database.
    if (account->protocol == IncomingProtocol::Pop3) co_return Unit{};

    auto asking = env.credentials(*account);
    auto secret = co_await std::move(asking);
    if (!secret) co_return std::move(secret).error();

    auto removing = store_on_server(env, *account, *secret, std::move(*target), std::nullopt);
    auto done = co_await std::move(removing);
    // Unlike a save, a discard reports server trouble as an error, because the copy may still be
    // in the drafts folder. The boolean inside a successful result is not looked at.
    if (!done) co_return timed_out();
    if (!*done) co_return done->error();
    co_return Unit{};
}

// Reads the raw message from the server and lets draft_loss_kinds judge it; nothing is stored or
// changed by this function itself.
Task<Result<std::vector<DraftLoss>>> foreign_draft_losses_body(MailEnv env, std::string account_id,
                                                               std::string folder, std::uint32_t uid) {
    if (auto checked = check_folder_argument("folder", folder); !checked.ok()) co_return checked.error();
    auto loading = load_account(env, account_id);
    auto account = co_await std::move(loading);
    if (!account) co_return std::move(account).error();
    // With no IMAP folder to read from, the answer is a loss of kind Unreadable, not an error.
    if (account->protocol == IncomingProtocol::Pop3) co_return std::vector<DraftLoss>{DraftLoss::Unreadable};

    auto asking = env.credentials(*account);
    auto secret = co_await std::move(asking);
    if (!secret) co_return std::move(secret).error();

    const std::vector<std::uint32_t> uids{uid};
    auto fetching = imap::imap_fetch_raw(env.tls, *account, *secret, folder, uids);
    auto limited = with_timeout(*env.tls.clock, kDraftServerLimit, std::move(fetching));
    auto fetched = co_await std::move(limited);
    if (!fetched) co_return timed_out();
    if (!*fetched) co_return fetched->error();
    // A fetch for a UID that is no longer in the folder can succeed with no message, so this must
    // be tested before front() is used.
    if ((*fetched)->empty()) co_return AppError::message("brouillon introuvable");
    co_return mail::draft_loss_kinds((*fetched)->front());
}

// Needs neither the account record nor a login: the account id goes straight to the query.
Task<Result<std::vector<ReplyDraft>>> reply_drafts_body(MailEnv env, std::string account_id) {
    auto work = [id = std::move(account_id)](storage::Db& db) { return storage::db_list_reply_drafts(db, id); };
    auto task = on_database(env, std::move(work));
    co_return co_await std::move(task);
}

Task<void> save_reply_draft(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto draft = read_arg_or_answer<ReplyDraft>(call, "draft");
    if (!draft) co_return;
    auto task = save_reply_draft_body(mail_env(app, *state), std::move(*account_id), std::move(*draft));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> discard_reply_draft(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto key = read_arg_or_answer<std::string>(call, "key");
    if (!key) co_return;
    auto message_id = read_arg_or_answer<std::optional<std::string>>(call, "messageId");
    // Two optionals: the outer one tells whether the argument could be read, the inner one whether
    // an id was given. Just the outer one is tested, so a call without a messageId goes on.
    if (!message_id) co_return;
    auto task = discard_reply_draft_body(mail_env(app, *state), std::move(*account_id), std::move(*key),
                                         std::move(*message_id));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> foreign_draft_losses(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto msg = read_message_ref(call);
    if (!msg) co_return;
    auto task = foreign_draft_losses_body(mail_env(app, *state), std::move(msg->account_id), std::move(msg->folder),
                                          msg->uid);
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> reply_drafts(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto task = reply_drafts_body(mail_env(app, *state), std::move(*account_id));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

}  // namespace velta::commands
