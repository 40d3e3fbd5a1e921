#pragma once
// Taking one message out of its folder on the server, each on a session of
// its own that ends with LOGOUT (dropped without it after a failure).

#include <cstdint>
#include <string>

#include "core/async.h"
#include "core/result.h"
#include "mail/session/login_secret.h"
#include "mail/tls/connection_context.h"
#include "records/account.h"

namespace velta::imap {

// CAPABILITY, SELECT `folder`, then UID MOVE, or the copy, \Deleted and
// (with UIDPLUS only) UID EXPUNGE of that message.
Task<Result<Unit>> imap_move_to_folder(const tls::ConnectionContext& ctx, const Account& account,
                                       const LoginSecret& secret, const std::string& folder, std::uint32_t uid,
                                       const std::string& target);

// CAPABILITY, SELECT `folder`, +FLAGS (\Deleted), then UID EXPUNGE of that
// UID when the server offers UIDPLUS. Without it the \Deleted mark ends the
// delete: a plain EXPUNGE would also remove every other message so marked.
Task<Result<Unit>> imap_delete_message(const tls::ConnectionContext& ctx, const Account& account,
                                       const LoginSecret& secret, const std::string& folder, std::uint32_t uid);

}  // namespace velta::imap
