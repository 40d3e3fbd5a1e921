/*
 * Unpacks the arguments of the reaction and invitation commands, passes them to the matching body
 * coroutine and answers the call with its outcome. The handlers share one path: get the state,
 * read the arguments one at a time, stop at the first that fails, build the mail environment,
 * await the body. The reading helpers answer the call themselves on failure, so a bare co_return
 * is enough after them and a second answer must not be added.
 */
#include "commands/extras_commands.h"

#include "app/app_state.h"
#include "commands/args.h"
#include "commands/conversation_extras.h"
#include "commands/database_command.h"
#include "commands/message_args.h"
#include "commands/responses.h"

namespace velta::commands {

Task<void> send_reaction(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto msg = read_message_ref(call);
    if (!msg) co_return;
    auto emoji = read_arg_or_answer<std::string>(call, "emoji");
    if (!emoji) co_return;
    // The strings are moved out of `msg`, so its account and folder must not be read after this
    // statement.
    auto task = send_reaction_body(mail_env(app, *state), std::move(msg->account_id), std::move(msg->folder), msg->uid,
                                   std::move(*emoji));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> message_reactions(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account = read_arg_or_answer<std::string>(call, "accountId");
    if (!account) co_return;
    auto ids = read_arg_or_answer<std::vector<std::string>>(call, "messageIds");
    if (!ids) co_return;
    auto task = message_reactions_body(mail_env(app, *state), std::move(*account), std::move(*ids));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> calendar_respond(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto msg = read_message_ref(call);
    if (!msg) co_return;
    auto partstat = read_arg_or_answer<std::string>(call, "partstat");
    if (!partstat) co_return;
    auto task = calendar_respond_body(mail_env(app, *state), std::move(msg->account_id), std::move(msg->folder),
                                      msg->uid, std::move(*partstat));
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

Task<void> calendar_status(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account = read_arg_or_answer<std::string>(call, "accountId");
    if (!account) co_return;
    auto event = read_arg_or_answer<std::string>(call, "eventUid");
    if (!event) co_return;
    // There are two layers of optional here. An empty outer one means the argument could not be
    // read and ends the command; an empty inner one means no folder was named and the command goes
    // on. `uid` below works the same way.
    auto folder = read_arg_or_answer<std::optional<std::string>>(call, "folder");
    if (!folder) co_return;
    auto uid = read_arg_or_answer<std::optional<std::uint32_t>>(call, "uid");
    if (!uid) co_return;
    // Only a folder that was named is checked. check_folder_argument returns its error instead of
    // replying, so the answer has to be given here.
    if (*folder) {
        if (auto checked = check_folder_argument("folder", **folder); !checked.ok()) {
            answer_error(call.resolver, checked.error());
            co_return;
        }
    }
    auto task = calendar_status_body(mail_env(app, *state), std::move(*account), std::move(*event), std::move(*folder),
                                     *uid);
    auto outcome = co_await std::move(task);
    answer(call.resolver, outcome);
}

}  // namespace velta::commands
