#pragma once
// The sending side of one account as the message view needs it: whether the
// outgoing server offers delivery notifications, and the answer to a
// message's read-receipt request (sent or declined, then marked).

#include <chrono>
#include <string>

#include "commands/mail_env.h"
#include "commands/message_args.h"

namespace velta::commands {

inline constexpr std::chrono::seconds kDsnProbeLimit{10};

// False for every server-side problem and after 10 s; only the account
// lookup and the login secret fail the call.
Task<Result<bool>> smtp_supports_dsn_body(MailEnv env, std::string account_id);

// With `send`, builds the receipt and submits it to the request's address;
// then sets mdn_sent and, for IMAP, $MDNSent (a refused keyword is only a
// warning). The login secret is asked for only when something needs it.
Task<Result<Unit>> answer_read_receipt_body(MailEnv env, MessageRef msg, bool send);

Task<void> smtp_supports_dsn_command(app::AppHandle& app, platform::Invocation& call);
Task<void> answer_read_receipt(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
