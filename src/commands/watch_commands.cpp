/*
 * Checks the app state and the arguments, then passes the work to the mail layer and answers
 * through the call's resolver. Each early co_return after a failed check sends nothing itself, as
 * the helper has been given the call to answer.
 */
#include "commands/watch_commands.h"

#include "app/app_handle.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "commands/result_encodings.h"
#include "mail/watch/live_watch.h"
#include "mail/offline/offline_downloads_task.h"

namespace velta::commands {

Task<void> start_mailbox_download(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    // Not awaited, so the null below says that the download was requested, not that it succeeded.
    mail::start_mailbox_download(app, *account_id);
    answer_null(call.resolver);
}

Task<void> live_watch_start(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto folder = read_arg_or_answer<std::string>(call, "folder");
    if (!folder) co_return;
    auto starting = mail::live_watch_start(app, std::move(*account_id), std::move(*folder));
    auto mode = co_await std::move(starting);
    if (!mode.ok()) {
        answer(call.resolver, Result<LiveWatchMode>(std::move(mode).error()));
        co_return;
    }
    // The mail layer's mode is translated to the command's own enum; anything but Idle is reported
    // as Poll.
    answer_value(call.resolver, *mode == mail::LiveMode::Idle ? LiveWatchMode::Idle : LiveWatchMode::Poll);
}

}  // namespace velta::commands
