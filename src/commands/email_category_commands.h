#pragma once
// The user's label and category decisions on one message (or, for a
// category, on everything from its sender); each one asks the smart
// categories to retrain.

#include <optional>
#include <string>

#include "commands/mail_env.h"
#include "commands/message_args.h"

namespace velta::commands {

inline constexpr std::size_t kMaxLabelId = 64;

Task<Result<Unit>> set_email_label_body(MailEnv env, MessageRef msg, std::string label_id, bool on);
Task<Result<Unit>> set_email_category_body(MailEnv env, MessageRef msg, std::optional<std::string> category,
                                           std::optional<std::string> for_sender);

Task<void> set_email_label(app::AppHandle& app, platform::Invocation& call);
Task<void> set_email_category(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
