#pragma once
// Moving the mail of blocked senders out of every IMAP inbox into the
// account's spam folder, for the entries of this call.

#include <string>
#include <vector>

#include "commands/mail_env.h"

namespace velta::commands {

// The number of messages moved over all accounts; an account that cannot
// be reached is logged and skipped.
Task<Result<std::uint64_t>> sweep_blocked_body(MailEnv env, std::vector<std::string> entries);

Task<void> sweep_blocked(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
