#pragma once
// Submission with delivery-status notification: one connection of its own,
// driven command by command, so that the EHLO reply can be read for DSN and
// RET, ENVID and NOTIFY added when it is offered. Without DSN the mail still
// goes, without them.

#include <memory>
#include <string>

#include "core/async.h"
#include "core/result.h"
#include "mail/session/login_secret.h"
#include "mail/smtp/environment.h"
#include "mail/smtp/envelope.h"
#include "mail/smtp/session.h"
#include "records/account.h"

namespace velta::mail {

struct DsnConnection {
    std::unique_ptr<SmtpSession> session;
    bool offers_dsn = false;
};

// The connection target of an account's outgoing server; the TLS kind when
// the host cannot be a server name.
Result<SmtpServerTarget> smtp_tls_parameters(const Account& account);

// Opened, greeted, upgraded when starttls, DSN tested and signed in.
Task<Result<DsnConnection>> smtp_dsn_connect(const Account& account, const LoginSecret& secret,
                                             const SmtpEnvironment& env);

// True when the server offered DSN and the parameters were sent.
Task<Result<bool>> smtp_send_with_dsn(const Account& account, const LoginSecret& secret,
                                      const SmtpEnvelope& envelope, const std::string& raw,
                                      const std::string& message_id, const SmtpEnvironment& env);

}  // namespace velta::mail
