#pragma once
// Whether an account's outgoing server offers DSN: answered from the cache,
// or by signing in as a DSN submission does and closing without mail.

#include "core/async.h"
#include "core/result.h"
#include "mail/session/login_secret.h"
#include "mail/smtp/environment.h"
#include "records/account.h"

namespace velta::mail {

Task<Result<bool>> smtp_supports_dsn(const Account& account, const LoginSecret& secret, const SmtpEnvironment& env);

}  // namespace velta::mail
