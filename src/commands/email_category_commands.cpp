/*
 * Records label and category choices and flags the smart categories for retraining. Each handler
 * reads its arguments and hands them to a body, which validates them before any database work,
 * runs one write on the database and sets the retrain flag only if that write succeeded. A
 * category choice is stored either for the single message or for its sender, depending on whether
 * a usable sender was passed.
 */
#include "commands/email_category_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "core/ui_language.h"
#include "text/unicode_text.h"
#include "storage/db/accounts.h"
#include "storage/db/categories.h"
#include "storage/db/mail_labels.h"
#include "sync/sync_state.h"

namespace velta::commands {

namespace {

// The accepted category names; the comparison is exact, so "Primary" is refused.
constexpr std::string_view kCategories[] = {"primary", "promotions", "newsletters", "notifications"};

bool known_category(std::string_view c) {
    for (auto k : kCategories)
        if (k == c) return true;
    return false;
}

// The flag may be absent from the environment, in which case nothing is requested. Setting it
// twice before it is consumed still leaves one pending request.
void ask_retrain(const MailEnv& env) {
    if (env.retrain_pending) env.retrain_pending->store(true);
}

// A sender entry counts as Gmail's while the account is a Google OAuth one
// (or unreadable) and the settings sync has not taken the entry over yet.
Result<bool> sender_entry_from_gmail(storage::Db& db, std::string_view account_id, std::string_view sender) {
    // A failed lookup is not passed on as an error: like a missing account, it counts as Google
    // and leaves the decision to the sync check below.
    auto account = storage::db_get_account(db, account_id);
    const bool google = !account.ok() || !*account ||
                        ((*account)->auth_method == AuthMethod::Oauth && (*account)->provider == "google");
    if (!google) return false;
    // Trimming and lowercasing give one key for spellings that differ only in case or outer
    // spaces.
    const std::string key = mail::unicode_lower(mail::trim_unicode_space(sender));
    VELTA_ASSIGN_OR_RETURN(bool synced, sync::sync_state_contains(db, "senders", key));
    return !synced;
}

}  // namespace

// Rejects bad input before touching the database, then sets or clears the label according to `on`.
Task<Result<Unit>> set_email_label_body(MailEnv env, MessageRef msg, std::string label_id, bool on) {
    // The limit counts bytes: an id of 64 passes, one of 65 is refused, and so is an empty one.
    if (label_id.empty() || label_id.size() > kMaxLabelId) co_return AppError::invalid("label");
    if (auto checked = check_folder_argument("folder", msg.folder); !checked.ok()) co_return checked.error();
    auto work = [msg, label_id = std::move(label_id), on](storage::Db& db) -> Result<Unit> {
        VELTA_TRY(storage::db_set_email_label(db, msg.account_id, msg.folder, msg.uid, label_id, on));
        return Unit{};
    };
    auto task = on_database(env, std::move(work));
    auto done = co_await std::move(task);
    if (done) ask_retrain(env);
    co_return done;
}

Task<Result<Unit>> set_email_category_body(MailEnv env, MessageRef msg, std::optional<std::string> category,
                                           std::optional<std::string> for_sender) {
    // No category is a valid choice: it skips this check and reaches storage as an empty optional.
    if (category && !known_category(*category)) {
        co_return AppError::invalid(std::string(localized("catégorie inconnue : ", "unknown category: ",
                                                          "unbekannte Kategorie: ")) +
                                    *category);
    }
    if (auto checked = check_folder_argument("folder", msg.folder); !checked.ok()) co_return checked.error();
    // A sender without '@' is not treated as an error; the choice then applies to the one message.
    const bool by_sender = for_sender && for_sender->find('@') != std::string::npos;
    auto work = [msg, category = std::move(category), sender = std::move(for_sender),
                 by_sender](storage::Db& db) -> Result<Unit> {
        if (by_sender) {
            // The origin is determined before the write, because it is stored along with the
            // sender's category.
            VELTA_ASSIGN_OR_RETURN(bool gmail, sender_entry_from_gmail(db, msg.account_id, *sender));
            VELTA_TRY(storage::db_set_sender_category(db, *sender, category, gmail));
        } else {
            VELTA_TRY(storage::db_set_user_category(db, msg.account_id, msg.folder, msg.uid, category));
        }
        return Unit{};
    };
    auto task = on_database(env, std::move(work));
    auto done = co_await std::move(task);
    // A failed write leaves the retrain flag untouched.
    if (done) ask_retrain(env);
    co_return done;
}

Task<void> set_email_label(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto msg = read_message_ref(call);
    if (!msg) co_return;
    auto label = read_arg_or_answer<std::string>(call, "labelId");
    if (!label) co_return;
    auto on = read_arg_or_answer<bool>(call, "on");
    if (!on) co_return;
    auto task = set_email_label_body(mail_env(app, *state), std::move(*msg), std::move(*label), *on);
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> set_email_category(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto msg = read_message_ref(call);
    if (!msg) co_return;
    // The outer optional tells whether reading succeeded, the inner one whether a category was
    // given. Only a failed read ends the command here.
    auto category = read_arg_or_answer<std::optional<std::string>>(call, "category");
    if (!category) co_return;
    auto sender = read_arg_or_answer<std::optional<std::string>>(call, "forSender");
    if (!sender) co_return;
    auto task = set_email_category_body(mail_env(app, *state), std::move(*msg), std::move(*category),
                                        std::move(*sender));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

}  // namespace velta::commands
