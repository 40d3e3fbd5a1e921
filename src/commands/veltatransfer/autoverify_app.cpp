/*
 * Builds the environment through which the autoverify module reaches the application: executor,
 * clock, start-up gate, and callbacks to connect, submit and report. The callbacks are plain
 * lambdas that pass their data as arguments to free coroutines, so a suspended task does not
 * depend on the lambda's captures. They keep a bare pointer to the application handle, which must
 * therefore outlive the environment and its tasks. Resuming at start-up builds such an environment
 * and passes it on with the current time.
 */
#include "commands/veltatransfer/autoverify_app.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/startup_state.h"
#include "commands/events.h"
#include "mail/engine/mail_context.h"
#include "mail/imap/connect.h"
#include "mail/session/session_credentials.h"
#include "platform/context/deployment.h"
#include "veltatransfer/autoverify/autoverify_schedule.h"
#include "veltatransfer/directory/verification.h"

namespace velta::commands {

namespace {

// The account comes by value so that it lives in the coroutine frame across both awaits. The login
// secret is obtained first, and its error is returned before any connection is tried.
Task<Result<std::unique_ptr<imap::ImapSession>>> autoverify_connect(app::AppHandle* app, Account account) {
    auto crediting = mail::session_credentials(*app, account);
    auto secret = co_await std::move(crediting);
    if (!secret.ok()) co_return secret.error();
    // Looked up after the first await, so the pointer is not carried across that suspension; an
    // absent state becomes an error result.
    app::AppState* state = app->state();
    if (!state) co_return AppError::message("état de l'application absent");
    const mail::EngineMailContext context = mail::mail_context(*app, *state);
    auto connecting = imap::imap_connect(context.tls, account, *secret);
    co_return co_await std::move(connecting);
}

// Owns its context and strings for the whole call, so the caller may drop its own copies as soon
// as the task is created.
Task<veltatransfer::DirectoryResult<VerifyResult>> autoverify_submit(veltatransfer::DirectoryContext ctx,
                                                                     std::string base, std::string email,
                                                                     std::string code) {
    auto submitting = veltatransfer::directory_submit_verification(std::move(ctx), std::move(base), std::move(email),
                                                                   std::move(code));
    co_return co_await std::move(submitting);
}

}  // namespace

std::shared_ptr<const autoverify::AutoverifyEnv> autoverify_env(app::AppHandle& app, app::AppState& state) {
    auto env = std::make_shared<autoverify::AutoverifyEnv>(app.blocking());
    env->executor = app.executor();
    env->clock = &app.clock();
    env->gate = state.startup();
    app::AppHandle* handle = &app;
    env->connect = [handle](Account account) { return autoverify_connect(handle, std::move(account)); };
    veltatransfer::DirectoryContext ctx;
    ctx.clock = &app.clock();
    ctx.builtin_directory_base = "https://" + std::string(platform::deployment::kDirectoryHost);
    // Without HTTP in the state, the context keeps its default http member and the environment is
    // still built.
    if (state.http()) ctx.http = *state.http();
    // The context is copied into the lambda here and again for each submission, so it reflects the
    // HTTP environment as it was when this function ran.
    env->submit = [ctx](std::string base, std::string email, std::string code) {
        return autoverify_submit(ctx, std::move(base), std::move(email), std::move(code));
    };
    // The result of emitting is discarded on purpose: a failed event does not reach the
    // verification as an error.
    env->report = [handle](const std::string& email, bool verified, const std::optional<std::string>& error) {
        (void)emit_event(*handle, event::kAutoVerify, AutoVerifyEvent{email, verified, error});
    };
    return env;
}

void resume_pending_autoverify(app::AppHandle& app, storage::Db& db) {
    app::AppState* state = app.state();
    if (!state) return;
    // The current time is read once and passed in, so all pending requests are measured against
    // the same instant.
    autoverify::resume_pending_autoverify(autoverify_env(app, *state), db, app.clock().unix_seconds());
}

}  // namespace velta::commands
