#pragma once
// Moving one message, named by its Message-ID, from one server folder back
// to another (a restore out of the trash or spam folder).

#include <optional>
#include <string>

#include "app/app_handle.h"
#include "commands/mail_env.h"
#include "platform/shell/invocation.h"

namespace velta::commands {

struct RestoreRequest {
    std::string account_id, from, message_id, to;
};

// The id in the form searched for, "<...>", or none when it could not name
// one message safely (empty, blanks, quotes, backslashes, non-ASCII).
std::optional<std::string> restore_search_id(std::string_view message_id);

// True when a message was found in `from` and moved to `to`.
Task<Result<bool>> restore_email_body(MailEnv env, RestoreRequest request);

Task<void> restore_email(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
