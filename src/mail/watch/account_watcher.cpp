#include "mail/watch/account_watcher.h"

#include "core/log.h"
#include "core/race.h"
#include "core/task_handle.h"
#include "mail/engine/engine_state.h"
#include "mail/watch/nudge.h"
#include "mail/watch/watcher_reports.h"
#include "mail/watch/watch_session.h"

namespace velta::mail {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::mail::watcher";

bool nudgeable(const WatchOutcome& o) {
    return std::holds_alternative<WatchDropped>(o) || std::holds_alternative<WatchUnreachable>(o);
}

// True when the wait ended because the token was raised.
Task<std::pair<bool, bool>> wait_or_cancel(Clock& clock, NudgeHandle* handle, Duration wait, bool can_nudge,
                                           const CancelToken& token) {
    if (token.is_cancelled()) co_return std::pair{true, false};
    if (!handle) {
        auto sleeping = clock.sleep_for(wait);
        auto cancel = token.cancelled();
        auto r_race = race(std::move(cancel), std::move(sleeping));
        auto r = co_await std::move(r_race);
        co_return std::pair{r.index() == 0, false};
    }
    auto waiting = nudge_wait(clock, *handle, wait, can_nudge);
    auto cancel = token.cancelled();
    auto r_race = race(std::move(cancel), std::move(waiting));
    auto r = co_await std::move(r_race);
    if (r.index() == 0) co_return std::pair{true, false};
    co_return std::pair{false, std::get<1>(r)};
}

}  // namespace

Task<void> run_account_watcher(const EngineHandle& app, Account account, std::string email, CancelToken token,
                               WatchSessionRunner session) {
    if (!session)
        session = [](const EngineHandle& a, const Account& acc, const CancelToken& t, WatchBackoff& backoff,
                     SessionStart& start) { return watch_session(a, acc, t, backoff, start); };
    std::shared_ptr<NudgeHandle> nudge;
    if (EngineState* state = app.engine_state()) nudge = state->nudges().nudge_register();
    WatchBackoff backoff;
    SessionStart start;
    for (;;) {
        if (token.is_cancelled()) break;
        start.reset();
        auto running = session(app, account, token, backoff, start);
        auto ended = co_await std::move(running);
        if (ended.ok()) break;
        const AppError& error = ended.error();
        log::warn(kLog, "watcher {} disconnected: {}", account.email, error.text());
        std::optional<Duration> held;
        if (start) held = app.clock().steady_now() - *start;
        const WatchOutcome outcome = classify_watch_error(error, held);
        std::string message = error.text();
        BackoffStep step = watcher_backoff_step(backoff, outcome, token.is_cancelled());
        if (std::holds_alternative<BackoffStop>(step)) break;
        if (std::holds_alternative<BackoffStopCredentials>(step)) {
            emit_watch_event(app, account, WatchEvent::Credentials, message);
            log::warn(kLog, "watcher {} authentication failed — awaiting reconnection", account.email);
            break;
        }
        const auto& wait = std::get<BackoffWait>(step);
        if (wait.event) emit_watch_event(app, account, *wait.event, message);
        log::debug(kLog, "watcher {} : {}, nouvel essai dans {}", account.email, describe_outcome(outcome),
                   describe_duration(wait.wait));
        auto waiting = wait_or_cancel(app.clock(), nudge.get(), wait.wait, nudgeable(outcome), token);
        auto [cancelled, early] = co_await std::move(waiting);
        if (cancelled) break;
        if (early) log::debug(kLog, "watcher {} : attente abrégée (réseau ou appli de retour)", account.email);
    }
    nudge.reset();
    log::debug(kLog, "watcher for {} stopped", email);
}

TaskHandle spawn_mailbox_watcher(const EngineHandle& app, const Account& account, FirstMailCached first_mail) {
    const EngineHandle* handle = &app;
    WatchSessionRunner session;
    if (first_mail)
        session = [first_mail](const EngineHandle& a, const Account& acc, const CancelToken& token, WatchBackoff& backoff,
                               SessionStart& start) { return watch_session(a, acc, token, backoff, start, first_mail); };
    return spawn_task(app.executor(), [handle, account, email = account.email, session](CancelToken token) {
        return run_account_watcher(*handle, account, email, std::move(token), session);
    });
}

Task<void> await_watcher_task(TaskHandle& handle) {
    if (!handle.valid()) co_return;
    auto stopping = handle.stop();
    co_await std::move(stopping);
}

}  // namespace velta::mail
