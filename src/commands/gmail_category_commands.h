#pragma once
// Comparing the smart categories of a Gmail inbox with Gmail's own: the
// server is asked which inbox mail each of its categories holds, the
// result is stored beside the cached mail and the model asked to run again.

#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "commands/mail_env.h"
#include "commands/result_encodings.h"
#include "platform/shell/invocation.h"

namespace velta::commands {

inline constexpr std::string_view kGmailImapHost = "imap.gmail.com";
inline constexpr std::size_t kGmailHeaderChunk = 300;

Task<Result<CategoryComparison>> compare_categories_with_gmail_body(MailEnv env, std::string account_id);

Task<void> compare_categories_with_gmail(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
