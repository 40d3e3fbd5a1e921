/*
 * Opens one message for reading. POP3 accounts are served from the database alone, with a missing
 * cache entry rebuilt from the stored raw bytes; for the others the cache is tried first and the
 * server asked on a miss. A cached copy may still be refetched or checked for a sent-receipt
 * keyword, both under a time limit, so that a slow server delays the answer instead of failing it.
 * The filter on authentication results runs last and only on the answer, so a freshly stored
 * detail keeps them as fetched.
 */
#include "commands/email_fetch_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "core/ui_language.h"
#include "core/with_timeout.h"
#include "mail/detail/message_detail.h"
#include "mail/imap/collect.h"
#include "mail/imap/connect.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/message_fetch.h"
#include "mail/imap/store_flags.h"
#include "message/own_provider_auth_results.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/db/mail_extras.h"
#include "storage/db/pop3_local.h"

namespace velta::commands {

namespace {

// ASCII case folding only, which is enough for the fixed keyword it is compared with.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Takes the id and detail by value because the job that runs on the database keeps its own copies.
// Callers that still need their detail pass a copy.
Task<Result<Unit>> store_detail(const MailEnv& env, std::string account_id, EmailDetail detail) {
    auto work = [id = std::move(account_id), detail = std::move(detail)](storage::Db& db) -> Result<Unit> {
        VELTA_TRY(storage::db_upsert_cached_email(db, id, detail.folder, detail));
        return Unit{};
    };
    auto task = on_database(env, std::move(work));
    co_return co_await std::move(task);
}

}  // namespace

// Builds a detail by parsing the raw message kept in the database, so no server is involved. A
// message without stored bytes is a not-found error that names its uid.
Result<EmailDetail> local_message_detail(storage::Db& db, std::string_view account_id, std::string_view folder,
                                         std::uint32_t uid, const mail::DetailEnv& env) {
    VELTA_ASSIGN_OR_RETURN(auto raw, storage::db_get_local_message(db, account_id, folder, uid));
    if (!raw) {
        return AppError::not_found(
            std::string(localized("message local uid=", "local message uid=", "lokale Nachricht uid=")) +
            std::to_string(uid));
    }
    VELTA_ASSIGN_OR_RETURN(auto flags, storage::db_get_flags(db, account_id, folder, uid));
    // When no flags are recorded, the message counts as unread and unflagged.
    const bool seen = flags && flags->first;
    const bool flagged = flags && flags->second;
    const std::string bytes(raw->begin(), raw->end());
    return mail::message_detail_from_raw(env, uid, std::string(folder), bytes, seen, flagged);
}

// Returns the detail together with whether this call turned it from unread to read, which tells
// the caller if a change must be announced. The detail itself already says read by then.
Result<std::pair<EmailDetail, bool>> cached_message_detail(storage::Db& db, std::string_view account_id,
                                                           std::string_view folder, std::uint32_t uid,
                                                           const mail::DetailEnv& env) {
    VELTA_ASSIGN_OR_RETURN(auto cached, storage::db_get_cached_email(db, account_id, folder, uid));
    EmailDetail detail;
    if (!cached) {
        // The result of the cache write that follows is discarded: a failed write costs another
        // parse next time, not the message.
        VELTA_ASSIGN_OR_RETURN(detail, local_message_detail(db, account_id, folder, uid, env));
        (void)storage::db_upsert_cached_email(db, account_id, folder, detail);
    } else {
        detail = std::move(*cached);
        VELTA_ASSIGN_OR_RETURN(bool extract, storage::db_mail_extras_for_email(db, account_id, folder, detail));
        if (extract) {
            // If the raw bytes cannot be read or parsed again, the cached detail is kept and
            // opening goes on.
            if (auto again = local_message_detail(db, account_id, folder, uid, env); again.ok()) {
                (void)storage::db_upsert_cached_email(db, account_id, folder, *again);
                // The rebuilt detail got its flags from db_get_flags; the cached detail's flags
                // replace them in the answer. This must come before the unread test below, which
                // reads `seen`.
                again->seen = detail.seen;
                again->flagged = detail.flagged;
                detail = std::move(*again);
            }
        }
    }
    // Kept before `seen` is overwritten, since the caller needs the earlier state.
    const bool was_unseen = !detail.seen;
    if (was_unseen) {
        // Unlike the cache writes above, a failure here fails the whole read, so the answer does
        // not claim a read state that was not stored.
        VELTA_TRY(storage::db_set_email_flag(db, account_id, folder, uid, "seen", true));
        detail.seen = true;
    }
    return std::pair<EmailDetail, bool>(std::move(detail), was_unseen);
}

// Fetches from the server and then stores the detail, ignoring whether storing worked. It does not
// mark the message read; the first-time path in fetch_email_body does that itself.
Task<Result<EmailDetail>> fetch_email_message(const MailEnv& env, const Account& account, const std::string& folder,
                                              std::uint32_t uid) {
    auto asking = env.credentials(account);
    auto secret = co_await std::move(asking);
    if (!secret) co_return std::move(secret).error();
    auto fetching = imap::imap_fetch_message(env.tls, env.blocking, env.detail, account, *secret, folder, uid);
    auto detail = co_await std::move(fetching);
    if (!detail) co_return std::move(detail).error();
    auto storing = store_detail(env, account.id, *detail);
    (void)co_await std::move(storing);
    co_return detail;
}

// Answers whether the server holds the $MDNSent keyword for the message. False covers both a
// message without the keyword and a reply with no flags in it, while connection and command
// failures come back as errors.
Task<Result<bool>> imap_fetch_flags(const MailEnv& env, const Account& account, const std::string& folder,
                                    std::uint32_t uid) {
    auto asking = env.credentials(account);
    auto secret = co_await std::move(asking);
    if (!secret) co_return std::move(secret).error();
    auto connecting = imap::imap_connect(env.tls, account, *secret);
    auto connected = co_await std::move(connecting);
    if (!connected) co_return std::move(connected).error();
    auto& s = **connected;
    const auto mailbox = imap::MailboxName::wire(folder);
    // EXAMINE opens the mailbox read-only, so this check cannot change flags on the server.
    auto examining = imap::imap_examine(s, mailbox);
    auto examined = co_await std::move(examining);
    if (!examined) co_return std::move(examined).error();
    imap::Command fetch("UID FETCH");
    // The item list is a constant, which is why the parse result is used without a test.
    fetch.sequence(imap::SequenceSet::of(uid)).fetch_items(*imap::FetchItems::parse("FLAGS"));
    auto collecting = imap::imap_command_collect(s, fetch, imap::KindSet(imap::Kind::Fetch));
    auto items = co_await std::move(collecting);
    if (!items) co_return std::move(items).error();
    co_await imap::imap_logout(s);
    for (const auto& r : *items) {
        // A FETCH response need not carry flags, so those without them are passed over.
        if (!r.fetch.flags) continue;
        // Names starting with a backslash are system flags and cannot be the keyword; the rest are
        // compared without regard to case.
        for (const auto& f : *r.fetch.flags)
            if (!f.empty() && f.front() != '\\' && iequals(f, "$MDNSent")) co_return true;
    }
    co_return false;
}

// Picks the POP3 or the server path by the account's protocol and lets both end in the same
// filter. Errors in loading the account, reading the cache or a first fetch end the command, while
// failed refreshes of a cached copy do not.
Task<Result<EmailDetail>> fetch_email_body(MailEnv env, MessageRef msg) {
    if (auto checked = check_folder_argument("folder", msg.folder); !checked.ok()) co_return checked.error();
    auto loading = load_account(env, msg.account_id);
    auto account = co_await std::move(loading);
    if (!account) co_return std::move(account).error();
    EmailDetail detail;
    if (account->protocol == IncomingProtocol::Pop3) {
        // The message reference is copied into the job because it is used again afterwards.
        auto work = [msg, denv = env.detail](storage::Db& db) {
            return cached_message_detail(db, msg.account_id, msg.folder, msg.uid, denv);
        };
        auto reading = on_database(env, std::move(work));
        auto local = co_await std::move(reading);
        if (!local) co_return std::move(local).error();
        // Announced only when this opening changed the read state; reopening a read message stays
        // quiet.
        if (local->second) env.inbox_changed(msg.account_id);
        detail = std::move(local->first);
    } else {
        auto work = [msg](storage::Db& db) { return storage::db_get_cached_email(db, msg.account_id, msg.folder, msg.uid); };
        auto reading = on_database(env, std::move(work));
        auto cached = co_await std::move(reading);
        if (!cached) co_return std::move(cached).error();
        if (!*cached) {
            // Not cached: the peek fetch leaves \Seen alone, so opening marks
            // it read on the server itself and the stored detail says so.
            auto asking = env.credentials(*account);
            auto secret = co_await std::move(asking);
            if (!secret) co_return std::move(secret).error();
            auto fetching = imap::imap_fetch_message(env.tls, env.blocking, env.detail, *account, *secret, msg.folder,
                                                     msg.uid);
            auto fetched = co_await std::move(fetching);
            if (!fetched) co_return std::move(fetched).error();
            detail = std::move(*fetched);
            // A message already read on the server needs no second connection to set the flag.
            if (!detail.seen) {
                const std::string seen_flag = "\\Seen";
                auto marking = imap::imap_store_flags(env.tls, *account, *secret, msg.folder, msg.uid, seen_flag, true);
                // A refused or failed marking is tolerated: the message is still shown, and its
                // detail stays unread to match the server.
                if (auto marked = co_await std::move(marking); marked.ok()) detail.seen = true;
            }
            // Stored after the marking so that the cached copy carries the resulting read state.
            auto storing = store_detail(env, account->id, detail);
            (void)co_await std::move(storing);
        } else {
            detail = std::move(**cached);
            // The detail is copied, not moved, since it remains the answer if no refresh succeeds.
            auto check = [msg, detail](storage::Db& db) {
                return storage::db_mail_extras_for_email(db, msg.account_id, msg.folder, detail);
            };
            auto checking = on_database(env, std::move(check));
            auto extract = co_await std::move(checking);
            if (!extract) co_return std::move(extract).error();
            bool refreshed = false;
            if (*extract) {
                auto refetch = fetch_email_message(env, *account, msg.folder, msg.uid);
                auto limited = with_timeout(*env.tls.clock, kExtrasRefetchLimit, std::move(refetch));
                auto again = co_await std::move(limited);
                // The outer test covers the time limit, the inner one the fetch itself. If either
                // fails, the cached detail stands.
                if (again && again->ok()) {
                    detail = std::move(**again);
                    refreshed = true;
                }
            }
            // Skipped after a refresh, and otherwise asked only when a receipt is requested and
            // not yet recorded as sent.
            if (!refreshed && detail.receipt_to && !detail.mdn_sent) {
                auto asking = imap_fetch_flags(env, *account, msg.folder, msg.uid);
                auto limited = with_timeout(*env.tls.clock, kReceiptCheckLimit, std::move(asking));
                auto sent = co_await std::move(limited);
                // Three layers must hold: in time, no error, and keyword present. A timeout or
                // server error leaves the receipt state as cached.
                if (sent && sent->ok() && **sent) {
                    auto mark = [msg](storage::Db& db) -> Result<Unit> {
                        VELTA_TRY(storage::db_mark_mdn_sent(db, msg.account_id, msg.folder, msg.uid));
                        return Unit{};
                    };
                    auto marking = on_database(env, std::move(mark));
                    auto marked = co_await std::move(marking);
                    // Here a database failure does end the command, unlike the server failures
                    // just before it.
                    if (!marked) co_return std::move(marked).error();
                    detail.mdn_sent = true;
                }
            }
        }
    }
    // Results stamped by another provider than the account's own are not shown.
    detail.meta.auth = search::keep_auth_results_from_own_provider(detail.meta.auth, account->imap_host);
    co_return detail;
}

// Reads the message reference, runs the body and answers once with its result, whether that is a
// detail or an error.
Task<void> fetch_email(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto msg = read_message_ref(call);
    if (!msg) co_return;
    auto task = fetch_email_body(mail_env(app, *state), std::move(*msg));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

}  // namespace velta::commands
