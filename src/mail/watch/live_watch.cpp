/*
 * Watches one folder over IMAP IDLE and emits a folder-changed event when the server reports news.
 * A start stops the running watch, signs in, checks that the server knows IDLE and hands the open
 * session to a spawned task. That task idles, reconnects after failures with a growing delay, and
 * ends on cancellation, a refused sign-in or the maximum duration. The cancel token says that the
 * watch must stop; the shared leave flag, read once the token is cancelled, picks the short
 * goodbye over the full one.
 */
#include "mail/watch/live_watch.h"

#include "core/ascii_case.h"
#include "core/log.h"
#include "core/race.h"
#include "core/task_handle.h"
#include "core/until_cancelled.h"
#include "mail/engine/engine_state.h"
#include "mail/engine/mail_context.h"
#include "mail/engine/mail_events.h"
#include "mail/imap/connect.h"
#include "mail/imap/folder_argument.h"
#include "mail/imap/folder_changed.h"
#include "mail/imap/idle.h"
#include "mail/imap/logout.h"
#include "mail/imap/mailbox_commands.h"
#include "mail/watch/live_watch_slot.h"
#include "mail/watch/nudge.h"
#include "mail/watch/account_watcher.h"

namespace velta::mail {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::commands::live";

// Takes the inner text of an Imap error because the callers wrap it in a new Imap error with their
// own prefix.
std::string client_text(const AppError& e) { return e.kind() == AppError::Kind::Imap ? e.inner() : e.text(); }

// The signed-in session of a start or a reconnection.
// A refused sign-in, told as the page expects it: the account to sign in
// again, and the watch ended for that reason.
void tell_sign_in_refused(const EngineHandle& app, const Account& account, const std::string& folder) {
    emit_watch_event(app, account, WatchEvent::Credentials, {});
    (void)emit_event(app, event::kLiveEnded, LiveEnded{account.id, folder, LiveEndReason::Auth});
}

// Waits for the database before asking for the credentials, and reads the secret anew at each
// call, so a reconnection uses what is stored by then.
Task<Result<std::unique_ptr<imap::ImapSession>>> live_connect(const EngineHandle& app, const Account& account) {
    EngineState* state = app.engine_state();
    if (!state) co_return AppError::message("application state unavailable");
    EngineMailContext env = mail_context(app, *state);
    auto gate = state->database_gate()->wait_for_database_async();
    auto db = co_await std::move(gate);
    if (!db.ok()) co_return std::move(db).error();
    auto asking = env.credentials(account);
    auto secret = co_await std::move(asking);
    if (!secret.ok()) co_return std::move(secret).error();
    auto connecting = imap::imap_connect(env.tls, account, *secret);
    auto connected = co_await std::move(connecting);
    // SELECT, CAPABILITY, DONE and LOGOUT give up on a server silent for as
    // long as a sign-in step may take; the IDLE wait keeps its own limit.
    if (connected.ok()) (*connected)->limit_silence(app.clock(), imap::kStepLimit);
    co_return std::move(connected);
}

// Without error only when cancelled.
Task<Result<Unit>> live_idle_loop(const EngineHandle& app, imap::ImapSession& s, const Account& account,
                                  const std::string& folder, const CancelToken& token, const LiveLeave& leave) {
    const auto mailbox = imap::MailboxName::wire(folder);
    auto selecting = imap::imap_select(s, mailbox);
    auto selected = co_await std::move(selecting);
    if (!selected.ok()) co_return AppError::imap(client_text(selected.error()));
    // One round is IDLE, wait, DONE. A wait that runs out with no news emits nothing and simply
    // begins the next round.
    for (;;) {
        auto starting = imap::imap_idle_start(s, app.clock());
        auto idle = co_await std::move(starting);
        if (!idle.ok()) co_return AppError::imap("IDLE init: " + client_text(idle.error()));
        auto waiting = imap::imap_idle_wait(**idle, app.clock(), kLiveIdleWait, token);
        auto woke = co_await std::move(waiting);
        // Ended with its account: the goodbye goes out, its answers are not
        // awaited (a server holding DONE holds nothing of the deletion).
        if (token.is_cancelled() && leave->load(std::memory_order_acquire)) {
            auto leaving = imap::imap_idle_leave(std::move(idle).value(), s, app.clock());
            co_await std::move(leaving);
            co_return Unit{};
        }
        // DONE goes out even after a failed wait or a cancellation, because IMAP allows no other
        // command, LOGOUT included, while IDLE is running. If DONE fails too, its error is the one
        // returned.
        auto finishing = imap::imap_idle_done(std::move(idle).value(), app.clock());
        auto done = co_await std::move(finishing);
        if (!done.ok()) co_return AppError::imap("IDLE done: " + client_text(done.error()));
        if (token.is_cancelled()) {
            auto leaving = imap::imap_logout(s);
            co_await std::move(leaving);
            co_return Unit{};
        }
        if (!woke.ok()) co_return AppError::imap("IDLE wait: " + client_text(woke.error()));
        // Finishing the IDLE can report changes as well, so news that the wait did not return
        // still leads to an event.
        if (*woke == imap::IdleWake::NewData || *done) imap::emit_folder_changed(app, account.id, folder);
    }
}

// True when the token won.
Task<bool> reconnect_wait(Clock& clock, NudgeHandle* nudge, Duration delay, bool nudgeable, const CancelToken& token) {
    if (token.is_cancelled()) co_return true;
    auto cancel = token.cancelled();
    if (!nudge) {
        auto sleeping = clock.sleep_for(delay);
        auto r_race = race(std::move(cancel), std::move(sleeping));
        auto r = co_await std::move(r_race);
        co_return r.index() == 0;
    }
    auto waiting = nudge_wait(clock, *nudge, delay, nudgeable);
    auto r_race = race(std::move(cancel), std::move(waiting));
    auto r = co_await std::move(r_race);
    co_return r.index() == 0;
}

// Runs connect, idle and wait in a loop. The first round uses the session passed in; later rounds
// find it empty and sign in again.
Task<void> live_watch_session(const EngineHandle& app, const Account& account, const std::string& folder,
                              std::unique_ptr<imap::ImapSession> session, const CancelToken& token,
                              const LiveLeave& leave) {
    std::shared_ptr<NudgeHandle> nudge;
    if (EngineState* state = app.engine_state()) nudge = state->nudges().nudge_register();
    Duration delay = kLiveFirstDelay;
    for (;;) {
        std::optional<AppError> failure;
        bool connected = false;
        if (!session) {
            // A stop ends a reconnection too: a deleted or moved account's
            // copy signs in nowhere after its end.
            auto connecting = until_cancelled(token, live_connect(app, account));
            auto attempt = co_await std::move(connecting);
            // An empty attempt means that the token ended the connecting, which is no failure to
            // log or retry.
            if (!attempt) co_return;
            auto opened = std::move(*attempt);
            if (opened.ok()) {
                session = std::move(opened).value();
            } else {
                failure = std::move(opened).error();
            }
        }
        if (session) {
            connected = true;
            const SteadyTime since = app.clock().steady_now();
            auto looping = live_idle_loop(app, *session, account, folder, token, leave);
            auto ended = co_await std::move(looping);
            // A session that lasted a minute counts as healthy and resets the delay. One that
            // drops sooner keeps the grown delay, so a server that accepts and then hangs up is
            // not called at a steady fast pace.
            if (app.clock().steady_now() - since >= std::chrono::seconds(60)) delay = kLiveFirstDelay;
            // Dropped before the wait: the empty pointer is what makes the next round reconnect.
            session.reset();
            // The idle loop returns without error only on cancellation; the token is checked as
            // well for an error that arrives together with the stop.
            if (ended.ok() || token.is_cancelled()) co_return;
            // Changes may have been missed while the connection failed.
            imap::emit_folder_changed(app, account.id, folder);
            failure = std::move(ended).error();
        }
        log::warn(kLog, "en direct {} / {} : {}", account.email, folder, failure->text());
        if (token.is_cancelled()) co_return;
        // Retrying would send the same refused credentials again, so the watch ends here and the
        // page is told.
        if (failure->is_refused_sign_in()) {
            log::warn(kLog, "en direct {} : identifiants refusés, suivi arrêté", account.email);
            tell_sign_in_refused(app, account, folder);
            co_return;
        }
        // A session that had been open counts as dropped whatever its error says; only a failed
        // connection is classified by its error. A rejected outcome turns nudging off for this
        // wait.
        const WatchOutcome outcome =
            connected ? WatchOutcome(WatchDropped{}) : classify_watch_error(*failure, std::nullopt);
        const bool nudgeable = !std::holds_alternative<WatchRejected>(outcome);
        auto waiting = reconnect_wait(app.clock(), nudge.get(), delay, nudgeable, token);
        if (co_await std::move(waiting)) co_return;
        // Doubled after the wait, so the first retry uses kLiveFirstDelay itself, the next twice
        // that, the third four times, up to kLiveMaxDelay.
        delay = std::min<Duration>(delay * 2, kLiveMaxDelay);
    }
}

}  // namespace

std::string_view live_mode_text(LiveMode mode) { return mode == LiveMode::Idle ? "idle" : "poll"; }

// A failed CAPABILITY counts as no IDLE. The name is compared without regard to case, as IMAP
// does.
Task<bool> server_supports_idle(imap::ImapSession& s) {
    auto asking = imap::imap_capability(s);
    auto caps = co_await std::move(asking);
    const auto* list = std::get_if<std::vector<std::string>>(&caps);
    if (!list) co_return false;
    co_return std::any_of(list->begin(), list->end(), [](const std::string& c) { return ascii_iequals(c, "IDLE"); });
}

// Takes the account and folder by value because the session coroutine keeps references to them for
// as long as it runs.
Task<void> live_watch_task(const EngineHandle& app, Account account, std::string folder,
                           std::unique_ptr<imap::ImapSession> session, CancelToken token, LiveLeave leave) {
    auto watching = live_watch_session(app, account, folder, std::move(session), token, leave);
    auto limit = app.clock().sleep_for(kLiveMaxDuration);
    auto r_race = race(std::move(watching), std::move(limit));
    auto r = co_await std::move(r_race);
    // Index 0 means the watch ended by itself, by a stop or a refused sign-in already told. Only
    // the time limit still needs an ended event.
    if (r.index() == 0) co_return;
    log::debug(kLog, "en direct {} : durée maximale atteinte", account.email);
    (void)emit_event(app, event::kLiveEnded, LiveEnded{account.id, folder, LiveEndReason::Max});
}

Task<Result<LiveMode>> live_watch_start(const EngineHandle& app, std::string account_id, std::string folder) {
    EngineState* state = app.engine_state();
    if (!state) co_return AppError::message("application state unavailable");
    LiveWatchSlot& slot = state->live_watch();
    // Held until this start returns, so two starts cannot both stop the old watch and then each
    // set slot.running.
    auto locking = slot.lock.lock();
    auto guard = co_await std::move(locking);
    // Stopped before the checks below, so a start that fails or answers Poll does not leave the
    // previous folder's watch running.
    auto stopping = stop_live_watch(slot.running);
    co_await std::move(stopping);

    EngineMailContext env = mail_context(app, *state);
    // Again when the account was deleted or saved meanwhile: the watch
    // starts only with the row as it is.
    for (;;) {
        // Read before the row is loaded, so a change during the load or the sign-in shows as a
        // difference when the watch is registered.
        const std::uint64_t changes = slot.account.changes_of(account_id);
        auto loading = load_account(env, account_id);
        auto account = co_await std::move(loading);
        if (!account.ok()) co_return std::move(account).error();
        // POP3 has no IDLE, so the answer is Poll without a connection.
        if (account->protocol == IncomingProtocol::Pop3) co_return LiveMode::Poll;
        if (auto bad = check_folder_argument("folder", folder); !bad.ok()) co_return std::move(bad).error();

        auto connecting = live_connect(app, *account);
        auto opened = co_await std::move(connecting);
        if (!opened.ok()) {
            // Told as a running watch tells it: the page marks the account and
            // stops watching by these, never by the error's words.
            if (opened.error().is_refused_sign_in()) tell_sign_in_refused(app, *account, folder);
            co_return std::move(opened).error();
        }
        std::unique_ptr<imap::ImapSession> session = std::move(opened).value();
        auto probing = server_supports_idle(*session);
        const bool idle = co_await std::move(probing);
        // INBOX is the one mailbox name that IMAP treats as case-insensitive, hence "Inbox"
        // matches too. With IDLE supported it answers Idle, although no watch task is started here
        // for it.
        if (!idle || (folder.size() == 5 && ascii_iequals(folder, "inbox"))) {
            auto leaving = imap::imap_logout(*session);
            co_await std::move(leaving);
            co_return idle ? LiveMode::Idle : LiveMode::Poll;
        }
        const EngineHandle* handle = &app;
        // The session is shared with the spawn function so that it can still be logged out here
        // when the start is refused.
        auto shared = std::make_shared<std::unique_ptr<imap::ImapSession>>(std::move(session));
        auto leave = std::make_shared<std::atomic<bool>>(false);
        auto spawn = [&]() {
            // Copies the account, folder and flag because this coroutine's own variables end
            // before the task does. The engine handle is kept as a pointer and must outlive the
            // task.
            slot.running = spawn_task(app.executor(), [handle, acc = *account, folder, shared, leave](CancelToken token) {
                return live_watch_task(*handle, acc, folder, std::move(*shared), std::move(token), leave);
            });
            return slot.running->token();
        };
        if (slot.account.start(*account, leave, changes, spawn)) co_return LiveMode::Idle;
        // Relies on a refused start not having run spawn, since the task moves the session out of
        // `shared`. The loop then loads the account afresh and signs in again.
        auto leaving = imap::imap_logout(**shared);
        co_await std::move(leaving);
    }
}

}  // namespace velta::mail
