#pragma once
// Setting or clearing flags of one message.

#include <cstdint>
#include <string>

#include "core/async.h"
#include "core/result.h"
#include "mail/session/login_secret.h"
#include "mail/tls/connection_context.h"
#include "records/account.h"

namespace velta::imap {

// Own session: SELECT, UID STORE +FLAGS/-FLAGS (flags), LOGOUT. The tagged
// reply is read: a refusal is the class-6 error. `flags`: space-separated
// system flags or keywords; anything else is refused before sending.
Task<Result<Unit>> imap_store_flags(const tls::ConnectionContext& ctx, const Account& account,
                                    const LoginSecret& secret, const std::string& folder,
                                    std::uint32_t uid, const std::string& flags, bool add);

}  // namespace velta::imap
