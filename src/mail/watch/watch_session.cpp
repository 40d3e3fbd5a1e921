/*
 * Watches one account's mailbox for new mail until its token is raised or the session fails.
 * watch_session waits for the database, then hands a shared SessionCtx to a POP3 polling loop or
 * to an IMAP loop that signs in, catches up on INBOX and alternates IDLE with looks for new mail.
 * A UID mark runs through the IMAP side: the catch-up sets it, and a look fetches from it and, on
 * success, moves it on. The summaries of a look are thinned by the blocked and muted steps before
 * the notification and the list commands get them. Both loops end with success on a stop and with
 * the error otherwise.
 */
#include "mail/watch/watch_session.h"


#include <algorithm>

#include "core/ascii_case.h"
#include "core/race.h"
#include "core/log.h"
#include "core/until_cancelled.h"
#include "core/with_timeout.h"
#include "mail/engine/engine_state.h"
#include "mail/engine/mail_context.h"
#include "mail/imap/connect.h"
#include "mail/delivery/delivery_scan.h"
#include "mail/delivery/list_bounce.h"
#include "mail/imap/idle.h"
#include "mail/imap/imap_error.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/imap/move_message.h"
#include "mail/imap/summary_fetch.h"
#include "notify/notices.h"
#include "mail/pop3_sync/pop3_import.h"
#include "mail/pop3_sync/pop3_poll.h"
#include "mail/receipts/receipt_scan.h"
#include "mail/smtp/send_notices.h"
#include "mail/watch/new_mail_notice.h"
#include "mail/watch/notice_snippets.h"
#include "mail/watch/list_command_handoff.h"
#include "notify/notifier.h"
#include "mail/sorting/archive_folder.h"
#include "mail/sorting/blocked_senders.h"
#include "prefs/prefs_store.h"
#include "storage/db/delivery.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/db/settings.h"

namespace velta::mail {

namespace {

using MailEnv = EngineMailContext;
using storage::Db;

constexpr std::string_view kWatcherLog = "velta_mails_lib::mail::watcher";
constexpr std::string_view kMuteLog = "velta_mails_lib::mail::mute";
constexpr std::string_view kListLog = "velta_mails_lib::mail::list_commands";
constexpr std::string_view kSnippetLog = "velta_mails_lib::mail::notice_snippets";

// The IMAP client's own text inside an error of the IMAP kind.
std::string client_text(const AppError& e) { return e.kind() == AppError::Kind::Imap ? e.inner() : e.text(); }

// usable() says that a session is dead but not why, so the places that find it so return this
// fixed client error.
AppError lost_connection() { return AppError::imap(imap::ImapError::connection_lost().text()); }

// Without engine state the window counts as focused, so the notification and the snippets are
// skipped.
bool window_focused(const EngineHandle& app) {
    EngineState* state = app.engine_state();
    return !state || state->main_window_focused().load(std::memory_order_relaxed);
}

// True when cancelled before `d` ran out.
Task<bool> pause_or_cancel(Clock& clock, Duration d, const CancelToken& token) {
    if (token.is_cancelled()) co_return true;
    auto sleeping = clock.sleep_for(d);
    auto cancel = token.cancelled();
    // The cancel task is passed first, so index 0 means the token won and index 1 that the pause
    // ran out. pop3_branch relies on the same order.
    auto r_race = race(std::move(cancel), std::move(sleeping));
    auto r = co_await std::move(r_race);
    co_return r.index() == 0;
}

// Preferences that are absent or fail to load give an empty list, which move_blocked takes as
// nothing to move, so a read error leaves mail in INBOX.
std::vector<std::string> blocked_list(Db& db) {
    auto prefs = sync::load_effective_prefs(db);
    if (!prefs.ok() || !*prefs) return {};
    return search::blocked_senders_from_prefs(json::Value(std::move(**prefs)));
}

// What the steps of one session share. The app, account and token are references, so the caller's
// objects must outlive the session; the struct itself lives in watch_session's frame. `db` is null
// until the database gate has opened, and inbox_uidvalidity is empty until SELECT has answered.
struct SessionCtx {
    const EngineHandle& app;
    const Account& account;
    const CancelToken& token;
    MailEnv env;
    std::shared_ptr<Db> db;
    // INBOX's UIDVALIDITY in this session, kept with the list-command mark.
    std::optional<std::uint64_t> inbox_uidvalidity;
    // May be empty: pop3_branch then does not ask whether the account holds mail.
    FirstMailCached first_mail;

    bool stopped() const { return token.is_cancelled(); }
    // Only a running watcher tells the window: once stopped (its account
    // deleted or moved, say) nothing more of this session reaches the page.
    void inbox_changed() const {
        if (!stopped()) emit_inbox_changed(app, account.id);
    }
};

// Takes the place of a skipped database step's result, so callers meet a stop on the same path as
// a failed read or write.
AppError watcher_stopped() { return AppError::message("watcher stopped"); }

// A database step of the session, skipped when the watcher was stopped
// before the pool got to it: a watcher past its stop writes nothing.
template <class F>
auto on_database_while_running(const SessionCtx& c, F work) {
    using R = std::invoke_result_t<F&, Db&>;
    // The token is copied into the closure and tested when the pool runs it, not when it is
    // queued; work that has begun runs to its end. R must be constructible from an AppError, which
    // is why lambdas with a plain value to return spell out Result as their return type.
    auto gated = [token = c.token, work = std::move(work)](Db& db) mutable -> R {
        if (token.is_cancelled()) return R(watcher_stopped());
        return work(db);
    };
    return on_database(c.env, std::move(gated));
}

// Runs until a stop, which ends it with success, or a failed poll, whose error ends the session:
// the loop itself does not retry.
Task<Result<Unit>> pop3_branch(SessionCtx& c, WatchBackoff& backoff, SessionStart& start) {
    // Asked before each poll until the account holds mail: the poll that
    // brings its first tells it.
    bool holds_mail = !c.first_mail;
    for (;;) {
        bool first = false;
        if (!holds_mail) {
            auto has_mail = [id = c.account.id](Db& db) { return storage::db_account_has_cached_mail(db, id); };
            auto asking = on_database_while_running(c, has_mail);
            auto had = co_await std::move(asking);
            // A failed read counts as holding mail, so the callback is not called on a guess. The
            // question comes before the poll because afterwards the new mail would itself make the
            // answer yes.
            holds_mail = !had.ok() || *had;
            first = !holds_mail;
        }
        pop3::DbPop3Store store(c.db, c.account.id, {}, c.token);
        auto credentials = c.env.credentials;
        Account account = c.account;
        // The callback owns copies of the credential source and the account, so it does not depend
        // on this frame, and the poll can ask for the secret when it needs it.
        pop3::Pop3Credentials secret = [credentials, account]() { return credentials(account); };
        auto polling = pop3::pop3_poll_task(c.env.tls, store, c.account, std::move(secret));
        auto cancel = c.token.cancelled();
        auto raced_race = race(std::move(cancel), std::move(polling));
        auto raced = co_await std::move(raced_race);
        if (raced.index() == 0) co_return Unit{};
        auto polled = std::move(std::get<1>(raced));
        if (!polled.ok()) co_return std::move(polled).error();
        // The poll can win the race and the stop still come before this point, so the token is
        // checked again before anything is reported.
        if (c.stopped()) co_return Unit{};
        mark_watcher_connected(c.app, c.account, c.token, backoff, start);
        // Automatic mail counts as first mail but does not notify below: with new_count 0 and
        // automatic_count 3 on an empty account, first_mail is called and no notification goes
        // out.
        if (first && polled->new_count + polled->automatic_count >= 1) {
            holds_mail = true;
            c.first_mail(c.account.id);
        }
        if (polled->new_count >= 1) {
            c.inbox_changed();
            notify_new_mail_count(c.app, c.account, polled->new_count);
        }
        auto pausing = pause_or_cancel(c.app.clock(), polled->more ? Duration(kPop3MoreAfter) : Duration(kPop3PollEvery),
                                       c.token);
        if (co_await std::move(pausing)) co_return Unit{};
    }
}

// Looks for list commands that arrived since the stored mark. It goes on only for an account whose
// address is among the fetched command addresses, and sets the stored mark against the one from
// SELECT to learn where to start.
Task<void> list_commands_catch_up(SessionCtx& c, imap::ImapSession& s, std::uint32_t mark) {
    if (c.account.auth_method == AuthMethod::Oauth && c.account.provider && *c.account.provider == "google") co_return;
    auto fetching = fetch_list_command_addresses(c.app);
    auto addresses = co_await std::move(fetching);
    const bool ours = std::any_of(addresses.begin(), addresses.end(),
                                  [&](const std::string& a) { return ascii_iequals(a, c.account.email); });
    if (!ours) co_return;
    // UIDs mean something only under one UIDVALIDITY, so the two are kept together.
    const ListCommandMark session{mark, c.inbox_uidvalidity};
    const std::string id = c.account.id;
    auto reading = on_database_while_running(c, [id](Db& db) { return load_list_command_mark(db, id); });
    auto stored = co_await std::move(reading);
    std::optional<std::uint32_t> from;
    if (stored.ok()) from = list_catch_up_from(*stored, session);
    if (from) {
        const std::string inbox = "INBOX";
        auto catching = imap::fetch_new_summaries(s, inbox, *from);
        auto caught = co_await std::move(catching);
        // Returns without storing a mark, so the old one stays and a later session can start from
        // it again.
        if (!caught.ok()) {
            log::warn(kListLog, "rattrapage des commandes par mail sur {} : {}", c.account.email, caught.error().text());
            co_return;
        }
        auto& list = caught->summaries;
        // Keeps the end of the list: with 620 summaries and the limit of 500, the first 120 are
        // erased.
        if (list.size() > kListCatchUpKeep) list.erase(list.begin(), list.end() - kListCatchUpKeep);
        if (c.stopped()) co_return;
        // The larger of the two, so the mark handed on is not below the one from SELECT: next_uid
        // 90 with a mark of 95 gives 95.
        list_commands_spawn(c.app, c.account, list, ListCommandMark{std::max(caught->next_uid, mark), c.inbox_uidvalidity});
        co_return;
    }
    // Nothing to catch up: the mark never moves back within one mailbox.
    auto writing = on_database_while_running(c, [id, session](Db& db) { return store_list_command_mark(db, id, session); });
    (void)co_await std::move(writing);
}

// Marks unseen messages of muted conversations as read, on the server and then in the cache, and
// moves them to the archive. On return `summaries` no longer holds the archived ones, and the
// others picked are flagged seen. UIDs are handled one at a time, so a refused flag or move costs
// that message alone.
Task<void> archive_muted(SessionCtx& c, imap::ImapSession& s, std::vector<EmailSummary>& summaries) {
    auto enabled_read = on_database_while_running(c, [](Db& db) -> Result<bool> { return muted_archive_enabled(db); });
    auto enabled = co_await std::move(enabled_read);
    if (!enabled.ok() || !*enabled) co_return;
    auto muted_read = on_database_while_running(c, [](Db& db) -> Result<MutedSet> { return load_muted_threads(db); });
    auto muted = co_await std::move(muted_read);
    if (!muted.ok()) co_return;
    std::vector<std::uint32_t> uids;
    for (const auto& m : summaries) {
        if (!m.seen && !m.kind && muted_threads_contains(*muted, m)) uids.push_back(m.uid);
    }
    if (uids.empty()) co_return;
    // May give no folder: the messages are then marked read and stay in INBOX.
    auto resolving = search::resolve_archive_folder(c.db, c.env.blocking, c.account, s, c.app.clock(), false);
    std::optional<std::string> archive = co_await std::move(resolving);
    bool use_move = false;
    {
        auto asking = imap::imap_capability(s);
        auto caps = co_await std::move(asking);
        // Any answer other than a capability list leaves use_move false, so the move is not told
        // to count on the MOVE extension.
        if (auto* list = std::get_if<std::vector<std::string>>(&caps))
            use_move = std::any_of(list->begin(), list->end(), [](const std::string& x) { return ascii_iequals(x, "MOVE"); });
    }
    std::vector<std::uint32_t> archived;
    const auto seen_flag = imap::FlagList::parse("(\\Seen)");
    for (std::uint32_t uid : uids) {
        imap::Command store("UID STORE");
        store.sequence(imap::SequenceSet::of(uid)).keyword("+FLAGS").flags(*seen_flag);
        auto storing = imap::imap_simple(s, store);
        auto stored = co_await std::move(storing);
        if (!stored.ok()) {
            log::warn(kMuteLog, "sourdine : UID {} non marqué lu : {}", uid, stored.error().text());
            continue;
        }
        const std::string id = c.account.id;
        // Runs after the server took the flag, so the cache does not get ahead of it. A failure
        // here is ignored and the archiving goes on.
        auto marking = on_database_while_running(c, [id, uid](Db& db) { return storage::db_set_email_flag(db, id, "INBOX", uid, "seen", true); });
        (void)co_await std::move(marking);
        if (!archive) continue;
        auto moving = imap::imap_move_message(s, uid, *archive, use_move);
        auto moved = co_await std::move(moving);
        if (!moved.ok()) {
            log::warn(kMuteLog, "sourdine : UID {} non archivé : {}", uid, moved.error().text());
            continue;
        }
        auto dropping = on_database_while_running(c, [id, uid](Db& db) { return storage::db_delete_cached_email(db, id, "INBOX", uid); });
        (void)co_await std::move(dropping);
        // Reached only after a successful move; UIDs not recorded here stay in `summaries`.
        archived.push_back(uid);
    }
    std::erase_if(summaries, [&](const EmailSummary& m) {
        return std::find(archived.begin(), archived.end(), m.uid) != archived.end();
    });
    // Covers the picked messages still in the list, even one whose STORE failed. Being seen, they
    // give add_snippets no reason to open a connection.
    for (auto& m : summaries) {
        if (std::find(uids.begin(), uids.end(), m.uid) != uids.end()) m.seen = true;
    }
}

// Runs before the muting and snippet steps, so mail moved here takes no part in them. A failed
// read, an empty block list or an account without a known spam folder leaves the messages as they
// are.
Task<void> move_blocked(SessionCtx& c, imap::ImapSession& s, std::vector<EmailSummary>& summaries) {
    const std::string id = c.account.id;
    struct Rules {
        std::vector<std::string> blocked;
        std::optional<std::string> spam;
    };
    auto reading = on_database_while_running(c, [id](Db& db) -> Result<Rules> {
        return Rules{blocked_list(db), search::find_spam_folder(db, id)};
    });
    auto rules = co_await std::move(reading);
    if (!rules.ok() || rules->blocked.empty() || !rules->spam) co_return;
    std::vector<std::uint32_t> uids;
    for (const auto& m : summaries) {
        if (m.from_addr && search::is_sender_blocked(rules->blocked, *m.from_addr)) uids.push_back(m.uid);
    }
    if (uids.empty()) co_return;
    auto moving = search::move_blocked_message(s, uids, *rules->spam);
    auto moved = co_await std::move(moving);
    // Works from the returned UIDs, not the requested ones: if 10, 11 and 12 were asked for and 10
    // and 12 come back, those two leave the cache and the list while 11 goes on as ordinary new
    // mail.
    for (std::uint32_t uid : moved) {
        auto dropping = on_database_while_running(c, [id, uid](Db& db) { return storage::db_delete_cached_email(db, id, "INBOX", uid); });
        (void)co_await std::move(dropping);
    }
    std::erase_if(summaries, [&](const EmailSummary& m) { return std::find(moved.begin(), moved.end(), m.uid) != moved.end(); });
}

// Fetches over a connection of its own, so an answer cut off by the time limit cannot leave the
// watching session in the middle of a command. The step is optional: a focused window, nothing
// unseen to show, missing credentials or a timeout do not stop the handling.
Task<void> add_snippets(SessionCtx& c, std::vector<EmailSummary>& summaries) {
    if (window_focused(c.app)) co_return;
    if (std::none_of(summaries.begin(), summaries.end(), [](const EmailSummary& m) { return !m.seen && !m.kind; })) co_return;
    auto asking = c.env.credentials(c.account);
    auto secret = co_await std::move(asking);
    if (!secret.ok()) {
        log::debug(kWatcherLog, "extraits des nouveaux messages non lus : {}", secret.error().text());
        co_return;
    }
    // Lives outside the bounded task, so the session is still in reach for the logout and the
    // close once the time limit has cut the fetch off.
    SessionSlot slot;
    auto fetching = fetch_notice_snippets(c.env.tls, c.account, *secret, summaries, slot);
    auto bounded = with_timeout(c.app.clock(), kSnippetBudget, std::move(fetching));
    const bool in_time = co_await std::move(bounded);
    if (!in_time) log::debug(kSnippetLog, "extraits des nouveaux messages : délai dépassé");
    // A session cut off mid-answer is unusable: only a clean one says goodbye,
    // and a stopped watcher says nothing more.
    if (slot && slot->usable() && !c.stopped()) {
        auto leaving = imap::imap_logout(*slot);
        co_await std::move(leaving);
    }
    // Runs after the logout and also when it was skipped, so the connection does not outlast this
    // step.
    if (slot) slot->close();
}

// One look for new mail. The order matters: blocked mail leaves first, then muted mail, and what
// remains is what the notification, the bounce check and the list commands are given.
Task<void> handle_new_mail(SessionCtx& c, imap::ImapSession& s, std::uint32_t& mark) {
    std::vector<EmailSummary> summaries;
    {
        const std::string inbox = "INBOX";
        auto fetching = imap::fetch_new_summaries(s, inbox, mark);
        auto fetched = co_await std::move(fetching);
        // On failure the mark stays and `summaries` is empty, so the next look asks for the same
        // range; the page is still told of a change below.
        if (fetched.ok()) {
            summaries = std::move(fetched->summaries);
            // Moves on before the messages are handled, so a failure in a later step does not
            // bring them back.
            mark = fetched->next_uid;
        } else {
            log::warn(kWatcherLog, "nouveaux messages illisibles pour {} : {}", c.account.email, fetched.error().text());
        }
    }
    auto blocking = move_blocked(c, s, summaries);
    co_await std::move(blocking);
    auto muting = archive_muted(c, s, summaries);
    co_await std::move(muting);
    auto snippets = add_snippets(c, summaries);
    co_await std::move(snippets);
    log::debug(kWatcherLog, "IDLE {} : {} nouveau(x) message(s)", c.account.email, summaries.size());
    if (!summaries.empty()) {
        auto receipts = scan_read_receipts(c.app, c.account, s, c.token);
        co_await std::move(receipts);
        auto reports = run_delivery_scan(c.app, c.account, s, c.token);
        co_await std::move(reports);
    }
    c.inbox_changed();
    {
        // The closure gets its own copy, because the original list is still needed for the bounce
        // check, the marker and the list commands.
        std::vector<EmailSummary> shown = summaries;
        const EngineHandle* app = &c.app;
        Account account = c.account;
        auto notifying = on_database_while_running(c, [app, account, shown = std::move(shown)](Db& db) mutable -> Result<Unit> {
            storage::db_delivery_notice_resolved(db, account.id, shown);
            notify_new_mail(*app, db, account, shown);
            return Unit{};
        });
        (void)co_await std::move(notifying);
    }
    if (c.stopped()) co_return;
    spawn_list_bounce_check(c.app, c.account, summaries);
    if (!summaries.empty()) {
        // The highest UID, not the last: 41, 44, 43 gives 44. It covers what is left after the
        // moves and is recorded after the notification step.
        std::uint32_t highest = 0;
        for (const auto& m : summaries) highest = std::max(highest, m.uid);
        const std::string id = c.account.id;
        auto marking = on_database_while_running(c, [id, highest](Db& db) -> Result<Unit> {
            notified_uid_marker(db, id, highest);
            return Unit{};
        });
        (void)co_await std::move(marking);
    }
    // Asked again because the stop can come while the marker is being written.
    if (c.stopped()) co_return;
    // Called for an empty list too: a look whose messages were all moved away still hands on its
    // new mark.
    list_commands_spawn(c.app, c.account, summaries, ListCommandMark{mark, c.inbox_uidvalidity});
}

// Where the catch-up leaves the session: the new-mail mark, and how many
// arrivals the session had heard of when it selected INBOX.
struct CaughtUp {
    std::uint32_t mark = 1;
    std::uint64_t told = 0;
};

// SELECT, the new-mail mark and the catch-up: everything before IDLE.
Task<Result<CaughtUp>> select_and_catch_up(SessionCtx& c, imap::ImapSession& s) {
    const auto inbox = imap::MailboxName::wire("INBOX");
    auto selecting = imap::imap_select(s, inbox);
    auto selected = co_await std::move(selecting);
    if (!selected.ok()) {
        s.close();
        co_return AppError::imap(client_text(selected.error()));
    }
    // New mail told in the answers of later commands (the catch-up's scans,
    // a look's own search) is not told again in IDLE: it is looked for first.
    CaughtUp at;
    // Read before the catch-up's commands: with 2 arrivals here and 3 after the scans, imap_branch
    // sees the counts differ and looks for mail before its first IDLE.
    at.told = s.arrivals();
    c.inbox_uidvalidity = selected->uidvalidity;
    if (selected->uidnext) {
        // The server's value is held in 64 bits and the mark in 32, so it is capped rather than
        // cut to its low bits.
        at.mark = static_cast<std::uint32_t>(std::min<std::uint64_t>(*selected->uidnext, UINT32_MAX));
    } else {
        // Without UIDNEXT the mark is taken from the messages present: UIDs 3, 7 and 12 give 13,
        // and an empty mailbox keeps the default of 1.
        imap::Command all("UID SEARCH");
        all.keyword("ALL");
        auto searching = imap::imap_uid_search(s, all);
        auto found = co_await std::move(searching);
        if (!found.ok()) co_return AppError::imap(client_text(found.error()));
        if (!found->empty()) at.mark = *std::max_element(found->begin(), found->end()) + 1;
    }

    auto lists = list_commands_catch_up(c, s, at.mark);
    co_await std::move(lists);
    auto receipts = scan_read_receipts(c.app, c.account, s, c.token);
    co_await std::move(receipts);
    auto reports = run_delivery_scan(c.app, c.account, s, c.token);
    co_await std::move(reports);
    {
        auto reading = on_database_while_running(c, [](Db& db) -> Result<std::vector<std::string>> { return blocked_list(db); });
        auto blocked = co_await std::move(reading);
        // A list that could not be read becomes an empty one, so the catch-up goes on instead of
        // ending the session.
        std::vector<std::string> entries = blocked.ok() ? std::move(blocked).value() : std::vector<std::string>{};
        auto sweeping = search::sweep_blocked_senders(s, c.db, c.env.blocking, c.account, std::move(entries), c.token);
        const std::size_t moved = co_await std::move(sweeping);
        if (moved > 0) c.inbox_changed();
    }
    c.inbox_changed();
    // The catch-up steps log their own failures; one cut off by the silence
    // limit leaves nothing to go on with.
    if (!s.usable()) co_return lost_connection();
    // The mark is still the one taken at SELECT, so mail that arrived during the catch-up has a
    // UID at or above it and falls to the first look.
    co_return at;
}

// A stop that came in the middle of a command: its answer is never read, so
// the connection is dropped without a word.
Result<Unit> dropped(imap::ImapSession& s) {
    s.close();
    return Unit{};
}

// Every step ends at once on a stop: it races the token and loses, and
// nothing of it runs on. Only a stop in IDLE, the continuation or the wait,
// still says DONE and LOGOUT, without waiting for the answers.
Task<Result<Unit>> imap_branch(SessionCtx& c, const LoginSecret& secret, WatchBackoff& backoff, SessionStart& start) {
    auto connect = imap::imap_connect(c.env.tls, c.account, secret);
    auto connecting = until_cancelled(c.token, std::move(connect));
    auto connected = co_await std::move(connecting);
    // Stopped: the attempt went with its socket, whatever step it was in.
    if (!connected) co_return Unit{};
    // A refused LOGIN or AUTHENTICATE carries its sign-in mark on.
    if (!connected->ok()) co_return std::move(*connected).error();
    std::unique_ptr<imap::ImapSession> s = std::move(*connected).value();
    // Every step on this connection, the called scans included, gives up on
    // a server silent for as long as a sign-in step may take; the IDLE wait
    // keeps its own limit.
    s->limit_silence(c.app.clock(), imap::kStepLimit);
    // Comes right after sign-in and before SELECT, so the session's time counts from here even if
    // the catch-up then fails.
    mark_watcher_connected(c.app, c.account, c.token, backoff, start);

    auto catch_up = select_and_catch_up(c, *s);
    auto catching = until_cancelled(c.token, std::move(catch_up));
    auto caught = co_await std::move(catching);
    if (!caught) co_return dropped(*s);
    if (!caught->ok()) co_return std::move(*caught).error();
    std::uint32_t mark = (*caught)->mark;
    std::uint64_t told = (*caught)->told;

    for (;;) {
        // Equal counts mean nothing was heard of since the last look. Otherwise an IDLE could
        // leave mail already announced waiting for up to its 300 s limit.
        if (s->arrivals() == told) {
            // A stop while the continuation is awaited ends the wait at once.
            auto starting = imap::imap_idle_start(*s, c.app.clock(), c.token);
            auto started = co_await std::move(starting);
            if (!started.ok()) co_return AppError::imap("IDLE init: " + client_text(started.error()));
            std::unique_ptr<imap::IdleState> idle = std::move(started).value();
            auto waiting = imap::imap_idle_wait(*idle, c.app.clock(), kWatchIdleWait, c.token);
            auto woke = co_await std::move(waiting);
            // Checked before `woke` is read, because a stop ends the wait too and its result must
            // not be taken for a failure or for new mail.
            if (c.stopped()) {
                auto leaving = imap::imap_idle_leave(std::move(idle), *s, c.app.clock());
                co_await std::move(leaving);
                co_return Unit{};
            }
            // IMAP allows no other command until DONE has ended the IDLE, so this runs even when
            // the wait failed; the wait's own error is returned after it.
            auto finish_idle = imap::imap_idle_done(std::move(idle), c.app.clock());
            auto finishing = until_cancelled(c.token, std::move(finish_idle));
            auto done = co_await std::move(finishing);
            if (!done) co_return dropped(*s);
            if (!done->ok()) co_return AppError::imap("IDLE done: " + client_text(done->error()));
            if (!woke.ok()) co_return AppError::imap("IDLE wait: " + client_text(woke.error()));
            // Goes back to IDLE when neither the wait nor DONE brought news. DONE's flag counts
            // because mail can be announced between the wake-up and its answer.
            if (*woke != imap::IdleWake::NewData && !**done) continue;
        }
        // Mail that arrives while the last is handled is told in the answers
        // to the handling's own commands, not again in the next IDLE: look
        // again until a look finds nothing and hears of no new mail (a
        // search's answer may tell of mail its result does not hold yet).
        std::uint32_t before = 0;
        do {
            // With a mark of 120, a look that finds UIDs 120 and 121 leaves it at 122 and so
            // causes another look; that one finds nothing, and if no arrival was told meanwhile
            // the loop ends.
            before = mark;
            told = s->arrivals();
            auto handle = handle_new_mail(c, *s, mark);
            auto handling = until_cancelled(c.token, std::move(handle));
            if (!co_await std::move(handling)) co_return dropped(*s);
        } while ((mark != before || s->arrivals() != told) && s->usable());
        // The loop above also ends on a dead session, which must not go back to IDLE.
        if (!s->usable()) co_return lost_connection();
    }
}

}  // namespace

void notify_new_mail_count(const EngineHandle& app, const Account& account, std::uint64_t count) {
    if (count == 0 || window_focused(app)) return;
    EngineState* state = app.engine_state();
    // The notice is optional: without a notifier nothing is shown and nothing is reported.
    if (!state || !state->notifier()) return;
    state->notifier()->show_notification(new_mail_notice_text(account, "INBOX", count));
}

// An empty optional from until_cancelled means the token was raised and ends the session with
// success; a present one still has to be checked for its own error.
Task<Result<Unit>> watch_session(const EngineHandle& app, const Account& account, const CancelToken& token,
                                 WatchBackoff& backoff, SessionStart& start, FirstMailCached first_mail) {
    EngineState* state = app.engine_state();
    if (!state) co_return AppError::message("application state unavailable");
    // Filled by position, so the values must follow the field order of SessionCtx: nullptr is
    // `db`, nullopt is inbox_uidvalidity.
    SessionCtx c{app, account, token, mail_context(app, *state), nullptr, std::nullopt, std::move(first_mail)};
    // Each wait before the connection ends on a stop too (a token refresh, say).
    auto gate = state->database_gate()->wait_for_database_async();
    auto opening = until_cancelled(token, std::move(gate));
    auto db = co_await std::move(opening);
    if (!db) co_return Unit{};
    if (!db->ok()) co_return std::move(*db).error();
    c.db = std::move(*db).value();
    // Branches off before the credentials are asked for: POP3 gets them through a callback made
    // for each poll, IMAP once for its sign-in.
    if (account.protocol == IncomingProtocol::Pop3) {
        auto polling = pop3_branch(c, backoff, start);
        co_return co_await std::move(polling);
    }
    auto ask = c.env.credentials(account);
    auto asking = until_cancelled(token, std::move(ask));
    auto secret = co_await std::move(asking);
    if (!secret) co_return Unit{};
    if (!secret->ok()) co_return std::move(*secret).error();
    auto watching = imap_branch(c, **secret, backoff, start);
    // Awaited here rather than handed back as a task, because the branch holds a reference to `c`
    // in this frame.
    co_return co_await std::move(watching);
}

}  // namespace velta::mail
