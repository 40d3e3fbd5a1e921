#pragma once
// Sending one message from the composer: the forwarded message fetched
// when there is one, the message built and submitted, then the address
// book, the read-receipt request and the copy in Sent (or, for a POP3
// account, in the local store).

#include <optional>
#include <string>

#include "commands/mail_env.h"
#include "records/mail_security.h"
#include "records/outgoing.h"

namespace velta::commands {

// A forwarded message is accepted up to this size, inclusive.
inline constexpr std::size_t kMaxForwardedBytes = 26214400;

struct SendRequest {
    std::string account_id;
    NewEmail email;
    std::optional<ForwardSource> forward;
    std::optional<Scheme> encrypt;
};

// A refused Bcc copy fails with the "partial_bcc: " text, although the mail went out.
Task<Result<SentCopyOutcome>> send_email_body(MailEnv env, SendRequest req);

Task<void> send_email(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
