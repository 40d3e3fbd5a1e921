/*
 * Works out an archive destination by opening an IMAP session, resolving the folder through that
 * session and the database, and then ruling out the cases where no move applies. An empty answer
 * is a success that means no folder, distinct from an error. The handler only reads the arguments,
 * builds the mail environment and passes on what the body returns.
 */
#include "commands/email_archive_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/message_args.h"
#include "commands/responses.h"
#include "mail/imap/gmail_ids.h"
#include "mail/imap/connect.h"
#include "mail/imap/logout.h"
#include "mail/sorting/archive_folder.h"

namespace velta::commands {

namespace {

// Folds ASCII letters only, so "Inbox" matches and "INBOX/Work" does not. The length test comes
// first and keeps the five indexed reads in range.
bool is_inbox_any_case(std::string_view name) {
    if (name.size() != 5) return false;
    for (std::size_t i = 0; i < 5; ++i) {
        char c = name[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != "INBOX"[i]) return false;
    }
    return true;
}

}  // namespace

Task<Result<std::optional<std::string>>> ensure_archive_folder_body(MailEnv env, std::string account_id,
                                                                    std::string from) {
    using Answer = std::optional<std::string>;
    if (auto checked = check_folder_argument("from", from); !checked.ok()) co_return checked.error();
    auto pending_1 = load_account(env, account_id);
    auto account = co_await std::move(pending_1);
    if (!account) co_return std::move(account).error();
    // POP3 leaves before credentials are asked for or a connection is opened.
    if (account->protocol == IncomingProtocol::Pop3) co_return Answer{};
    auto pending_2 = env.credentials(*account);
    auto secret = co_await std::move(pending_2);
    if (!secret) co_return std::move(secret).error();
    auto pending_3 = imap::imap_connect(env.tls, *account, *secret);
    auto connected = co_await std::move(pending_3);
    if (!connected) co_return std::move(connected).error();
    auto& session = **connected;
    // Asked while the session is open; the result is used only after logout.
    auto pending_4 = mail::imap_has_gmail_extensions(session);
    const bool gmail = co_await std::move(pending_4);
    auto db = co_await env.startup->wait_for_database_async();
    if (!db.ok()) co_return db.error();
    auto resolving = search::resolve_archive_folder(std::move(db).value(), env.blocking, *account, session,
                                                    *env.tls.clock, true);
    Answer folder = co_await std::move(resolving);
    co_await imap::imap_logout(session);
    // The source is compared byte for byte with the resolved folder.
    if (!folder || *folder == from) co_return Answer{};
    // On Gmail, "inbox" as source gets the folder, while "Work" gets the empty answer.
    if (gmail && !is_inbox_any_case(from)) co_return Answer{};
    co_return folder;
}

Task<void> ensure_archive_folder(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto from = read_folder_arg(call, "from");
    if (!from) co_return;
    auto task = ensure_archive_folder_body(mail_env(app, *state), std::move(*account_id), std::move(*from));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

}  // namespace velta::commands
