#pragma once
// The read, flagged, answered and forwarded state of one message: the
// server first, then the cache; read and flagged also follow the message's
// other cached copies in the account.

#include <string>

#include "commands/mail_env.h"
#include "commands/message_args.h"

namespace velta::commands {

// `flag`: "seen" gives \Seen, any other name \Flagged. The row's copies
// that share one Gmail message id change in the cache only; the others get
// a STORE each (a refused one is logged and skipped).
Task<Result<Unit>> set_message_flag(const MailEnv& env, const Account& account, const LoginSecret& secret,
                                    const std::string& folder, std::uint32_t uid, std::string flag, bool value);

// `flag` "seen" (mark_read) or "flagged" (mark_flagged).
Task<Result<Unit>> mark_flag_body(MailEnv env, MessageRef msg, std::string flag, bool value);
// \Answered, or $Forwarded when `forwarded`; set only, never cleared.
Task<Result<Unit>> mark_replied_body(MailEnv env, MessageRef msg, bool forwarded);

Task<void> mark_read(app::AppHandle& app, platform::Invocation& call);
Task<void> mark_flagged(app::AppHandle& app, platform::Invocation& call);
Task<void> mark_replied(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
