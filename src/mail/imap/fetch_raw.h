#pragma once
// One message's whole source, read on a session of its own without
// touching its \Seen flag.

#include <cstdint>
#include <optional>
#include <string>

#include "core/async.h"
#include "core/result.h"
#include "mail/session/login_secret.h"
#include "mail/tls/connection_context.h"
#include "records/account.h"

namespace velta::imap {

// SELECT, UID FETCH (UID BODY.PEEK[]), LOGOUT. None when the server
// returned no message for that UID.
Task<Result<std::optional<std::string>>> imap_fetch_raw(const tls::ConnectionContext& ctx, const Account& account,
                                                        const LoginSecret& secret, const std::string& folder,
                                                        std::uint32_t uid);

}  // namespace velta::imap
