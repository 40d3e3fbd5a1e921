#pragma once
// Moving a message to another folder and deleting it for good: the server
// first, then the cache row, its local copy and its search entries.

#include <string>

#include "commands/mail_env.h"
#include "commands/message_args.h"

namespace velta::commands {

// The text of a move into a POP3 account's local folder (French only).
std::string local_folder_move_text(std::string_view target);

Task<Result<Unit>> move_email_body(MailEnv env, MessageRef msg, std::string target);
Task<Result<Unit>> delete_email_body(MailEnv env, MessageRef msg);

Task<void> move_email(app::AppHandle& app, platform::Invocation& call);
Task<void> delete_email(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
