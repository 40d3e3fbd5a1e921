/*
 * Runs the blocked-sender sweep over the stored accounts one after another and adds up the
 * messages moved. sweep_blocked reads the entries from the call and hands them to
 * sweep_blocked_body, which normalises them once, lists the accounts from the database and runs
 * sweep_account for those that are not POP3. A failure to list the accounts ends the whole
 * command, whereas a failure inside one account only costs that account's share of the total.
 */
#include "commands/email_sweep_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "core/log.h"
#include "mail/imap/connect.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/sorting/blocked_senders.h"
#include "storage/db/accounts.h"

namespace velta::commands {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::commands::email";

// Sign-in and INBOX, then the sweep; the account's error when it cannot start.
Task<Result<std::size_t>> sweep_account(const MailEnv& env, const Account& account,
                                        const std::vector<std::string>& entries) {
    auto pending_1 = env.credentials(account);
    auto secret = co_await std::move(pending_1);
    if (!secret) co_return std::move(secret).error();
    auto pending_2 = imap::imap_connect(env.tls, account, *secret);
    auto connected = co_await std::move(pending_2);
    if (!connected) co_return std::move(connected).error();
    // This reference points into `connected`, so that result has to outlive both the sweep and the
    // logout below.
    auto& s = **connected;
    const auto inbox = imap::MailboxName::wire("INBOX");
    auto pending_3 = imap::imap_select(s, inbox);
    auto selected = co_await std::move(pending_3);
    if (!selected) co_return std::move(selected).error();
    auto db = co_await env.startup->wait_for_database_async();
    if (!db.ok()) co_return db.error();
    auto sweeping = search::sweep_blocked_senders(s, std::move(db).value(), env.blocking, account, entries);
    const std::size_t moved = co_await std::move(sweeping);
    co_await imap::imap_logout(s);
    co_return moved;
}

}  // namespace

Task<Result<std::uint64_t>> sweep_blocked_body(MailEnv env, std::vector<std::string> entries) {
    std::vector<std::string> normalised;
    // Entries that do not normalise are dropped without an error. If none is left, the accounts
    // are still visited, with an empty list.
    for (const auto& e : entries)
        if (auto n = search::normalize_blocked_entry(e)) normalised.push_back(std::move(*n));
    auto list = [](storage::Db& db) { return storage::db_list_accounts(db); };
    auto listing = on_database(env, std::move(list));
    auto accounts = co_await std::move(listing);
    if (!accounts) co_return std::move(accounts).error();
    std::uint64_t total = 0;
    for (const auto& account : *accounts) {
        // POP3 has no server-side folders, so there is nowhere on the server to move a message to.
        if (account.protocol == IncomingProtocol::Pop3) continue;
        auto pending_4 = sweep_account(env, account, normalised);
        auto moved = co_await std::move(pending_4);
        if (!moved) {
            log::warn(kLog, "expéditeurs bloqués : {} passée : {}", account.email, moved.error().text());
            continue;
        }
        total += *moved;
        // Sent only when something moved, so an account with nothing to sweep announces no inbox
        // change.
        if (*moved > 0) env.inbox_changed(account.id);
    }
    co_return total;
}

Task<void> sweep_blocked(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto entries = read_arg_or_answer<std::vector<std::string>>(call, "entries");
    if (!entries) co_return;
    auto task = sweep_blocked_body(mail_env(app, *state), std::move(*entries));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

}  // namespace velta::commands
