#pragma once
// Which folder a message in `from` is archived into: found or created on
// the server, or none (POP3, already there, Gmail outside INBOX).

#include <optional>
#include <string>

#include "commands/mail_env.h"

namespace velta::commands {

Task<Result<std::optional<std::string>>> ensure_archive_folder_body(MailEnv env, std::string account_id,
                                                                    std::string from);

Task<void> ensure_archive_folder(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
