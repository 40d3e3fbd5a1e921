#pragma once
// Commands that read a message afresh from its source (the server, or the
// local store of a POP3 account) rather than the cache: one attachment's
// content, and the signature and encryption analysis run again. The server
// copy is only peeked at, so its read state stays what it was.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "commands/mail_env.h"
#include "commands/message_args.h"
#include "core/result.h"
#include "platform/shell/invocation.h"
#include "records/message.h"

namespace velta::commands {

// By index, checked against `name` when given; else the first of that name.
Result<std::string> choose_attachment(const std::vector<Attachment>& attachments, std::uint64_t index,
                                      const std::optional<std::string>& name);

Task<Result<std::string>> fetch_attachment_body(MailEnv env, MessageRef msg, std::uint64_t index,
                                                std::optional<std::string> name);
Task<Result<EmailDetail>> reverify_email_body(MailEnv env, MessageRef msg);

Task<void> fetch_attachment(app::AppHandle& app, platform::Invocation& call);
Task<void> reverify_email(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
