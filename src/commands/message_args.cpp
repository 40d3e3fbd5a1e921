/*
 * Reads the arguments that name a message; on a failure the call is already answered, so a caller
 * that gets none must return without answering again.
 */
#include "commands/message_args.h"

#include "commands/args.h"
#include "commands/mail_env.h"
#include "commands/responses.h"

namespace velta::commands {

std::optional<std::string> read_folder_arg(platform::Invocation& call, std::string_view key) {
    auto name = read_arg_or_answer<std::string>(call, key);
    if (!name) return std::nullopt;
    if (auto checked = check_folder_argument(key, *name); !checked.ok()) {
        answer_error(call.resolver, checked.error());
        return std::nullopt;
    }
    return name;
}

// Reads accountId, folder and uid in that order and stops at the first failure, so at most one
// error is answered.
std::optional<MessageRef> read_message_ref(platform::Invocation& call) {
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) return std::nullopt;
    auto folder = read_folder_arg(call, "folder");
    if (!folder) return std::nullopt;
    auto uid = read_arg_or_answer<std::uint32_t>(call, "uid");
    if (!uid) return std::nullopt;
    return MessageRef{std::move(*account_id), std::move(*folder), *uid};
}

}  // namespace velta::commands
