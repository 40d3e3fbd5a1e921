/*
 * Sends the requests that lead to a mailed code and submits the code once typed. The three
 * requesting commands follow one path: take a nonce and the time, send the nonce with the request,
 * and, if the reply says a code went out, schedule the automatic verification with that same nonce
 * and time. They differ in which service address the verification is given. A failure to schedule
 * only turns auto_verify false in the answer, while a failed request is answered as an error and
 * schedules nothing.
 */
#include "commands/veltatransfer/directory_signup_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "commands/veltatransfer/autoverify_app.h"
#include "commands/veltatransfer/directory_call.h"
#include "core/runtime.h"
#include "veltatransfer/autoverify/autoverify_schedule.h"
#include "veltatransfer/directory/account_calls.h"

namespace velta::commands {

namespace {

// What arming needs; the reply's own "autoVerify" is never passed on.
struct ArmRequest {
    // Where the code is to be submitted, which depends on the command: the API base for a sign-up,
    // the directory base for an added address, and the base that answered for a new code.
    std::string base_url;
    std::string email;
    std::optional<std::string> sender;
    // Unix seconds from the application clock, read ahead of the request, so the mail that the
    // request causes comes after it.
    std::int64_t requested_at = 0;
    std::string nonce;
};

// True when a task was started. Arming never fails the command: the
// account exists and the code can still be typed.
Task<bool> arm_autoverify(app::AppHandle& app, app::AppState& state, bool code_sent, ArmRequest request) {
    // With no code sent there is no mail to wait for, so this returns before the database is asked
    // for.
    if (!code_sent) co_return false;
    auto waiting = state.startup()->wait_for_database_async();
    auto db = co_await std::move(waiting);
    if (!db.ok()) co_return false;
    auto env = autoverify_env(app, state);
    // The closure owns the request because it runs on the pool; it is mutable so that the nonce
    // can be moved out of it. The remaining fields are passed from the closure's own copy.
    auto job = [env, db = std::move(db).value(), request = std::move(request)]() mutable {
        return autoverify::schedule_autoverify(env, *db, veltatransfer::without_trailing_slashes(request.base_url),
                                               request.email, request.sender, request.requested_at,
                                               std::move(request.nonce));
    };
    auto scheduling = run_blocking(app.blocking(), std::move(job));
    co_return co_await std::move(scheduling);
}

// The nonce and the request time, taken before the request is sent.
struct CodeRequestStart {
    std::string nonce;
    std::int64_t requested_at = 0;
};

// Answers the call itself when no nonce can be made, so a caller that gets nullopt returns without
// answering again. It runs before the request goes out, so in that case the service has not been
// contacted.
std::optional<CodeRequestStart> start_code_request(app::AppHandle& app, platform::Invocation& call) {
    auto nonce = autoverify::make_verify_nonce();
    if (!nonce.ok()) {
        answer_error(call.resolver, nonce.error());
        return std::nullopt;
    }
    return CodeRequestStart{std::move(nonce).value(), app.clock().unix_seconds()};
}

}  // namespace

Task<void> directory_signup(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_directory_command(app, call, {.texts = {"email", "password"}});
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    const DirectoryCall& dir = opened->dir;
    auto start = start_code_request(app, call);
    if (!start) co_return;
    // The nonce is passed by copy, since arming below needs the same value again; the password has
    // no later use and is moved.
    auto signing_up = veltatransfer::directory_signup_call(dir.ctx, dir.config, opened->texts[0],
                                                           std::move(opened->texts[1]), start->nonce);
    auto signed_up = co_await std::move(signing_up);
    if (!signed_up.ok()) co_return answer_error(call.resolver, signed_up.failure().error());
    SignupResult result = std::move(signed_up).value();
    // Address and sender come from the reply, not from the typed argument. With code_sent false
    // the helper gives false at once, and the sign-up is still answered as a success.
    auto arming = arm_autoverify(app, *opened->state, result.code_sent,
                                 ArmRequest{dir.config.api_base_url(), result.email, result.sender,
                                            start->requested_at, start->nonce});
    // Assigned on every path that got a good reply, so the answer tells what happened on this
    // machine: true only when a task was scheduled.
    result.auto_verify = co_await std::move(arming);
    answer_value(call.resolver, result);
}

Task<void> directory_verify(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_directory_command(app, call, {.texts = {"email", "code"}});
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    // Takes no nonce and arms nothing, because this is the step that uses up a code instead of
    // asking for one.
    auto verifying = veltatransfer::directory_verify_call(opened->dir.ctx, opened->dir.config,
                                                          std::move(opened->texts[0]), std::move(opened->texts[1]));
    auto verified = co_await std::move(verifying);
    answer(call.resolver, std::move(verified).to_result());
}

Task<void> directory_resend_code(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_directory_command(app, call, {.texts = {"email"}});
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    auto start = start_code_request(app, call);
    if (!start) co_return;
    auto resending =
        veltatransfer::directory_resend_call(opened->dir.ctx, opened->dir.config, opened->texts[0], start->nonce);
    auto resent = co_await std::move(resending);
    if (!resent.ok()) co_return answer_error(call.resolver, resent.failure().error());
    veltatransfer::ResendReply reply = std::move(resent).value();
    // The code is submitted where it came from: the base that answered.
    auto arming = arm_autoverify(app, *opened->state, reply.result.code_sent,
                                 ArmRequest{reply.base_url, reply.result.email, reply.result.sender,
                                            start->requested_at, start->nonce});
    reply.result.auto_verify = co_await std::move(arming);
    // Only the inner result is answered; base_url beside it served the arming alone.
    answer_value(call.resolver, reply.result);
}

Task<void> directory_add_address(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_directory_command(app, call, {.texts = {"email"}});
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    const DirectoryCall& dir = opened->dir;
    auto start = start_code_request(app, call);
    if (!start) co_return;
    auto adding = veltatransfer::directory_add_address_call(dir.ctx, dir.config, opened->texts[0], start->nonce);
    auto added = co_await std::move(adding);
    if (!added.ok()) co_return answer_error(call.resolver, added.failure().error());
    AddAddressResult result = std::move(added).value();
    // Passes directory_base_url() where the sign-up passes api_base_url(). Mixing the two up would
    // send the code to a different base from the one meant for added addresses.
    auto arming = arm_autoverify(app, *opened->state, result.code_sent,
                                 ArmRequest{dir.config.directory_base_url(), result.email, result.sender,
                                            start->requested_at, start->nonce});
    result.auto_verify = co_await std::move(arming);
    answer_value(call.resolver, result);
}

}  // namespace velta::commands
