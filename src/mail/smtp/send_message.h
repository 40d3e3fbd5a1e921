#pragma once
// The last step of sending one built message for an account: over a fresh
// pooled transport, or command by command with DSN when asked.

#include <string>

#include "core/async.h"
#include "core/result.h"
#include "mail/session/login_secret.h"
#include "mail/smtp/environment.h"
#include "mail/smtp/envelope.h"
#include "records/account.h"

namespace velta::mail {

struct SentMessage {
    std::string envelope_id;
    std::string raw;
};

// Hands back the envelope id and the raw message unchanged on success.
Task<Result<SentMessage>> smtp_send_message(SmtpEnvelope envelope, std::string envelope_id, std::string raw,
                                            const Account& account, LoginSecret secret, bool request_dsn,
                                            const SmtpEnvironment& env);

}  // namespace velta::mail
