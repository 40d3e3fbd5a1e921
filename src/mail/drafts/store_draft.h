#pragma once
// The server copy of a reply draft, in the account's drafts folder, found
// again by its Message-ID. One short session of its own per call; the
// caller sets the overall time limit.

#include <optional>
#include <string>

#include "core/async.h"
#include "core/result.h"
#include "mail/session/login_secret.h"
#include "mail/tls/connection_context.h"
#include "records/account.h"

namespace velta::mail {

// Stores `message` (when given) and removes every older copy carrying the
// same Message-ID and \Draft; without a message it only removes. The older
// copies are expunged by UID only where the server offers UIDPLUS: a plain
// EXPUNGE would also remove what other clients flagged \Deleted.
// True when done; false when the server has no drafts folder (nothing touched).
Task<Result<bool>> imap_store_draft(const tls::ConnectionContext& ctx, const Account& account,
                                    const LoginSecret& secret, std::string message_id,
                                    std::optional<std::string> message);

AppError invalid_draft_message_id();

}  // namespace velta::mail
