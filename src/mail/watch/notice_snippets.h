#pragma once
// Short previews of new INBOX mail for the desktop notification, read on a
// connection of their own that the caller keeps in a slot and logs out, so
// a caller that stops waiting can still close it.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/async.h"
#include "core/result.h"
#include "mail/imap/session.h"
#include "mail/session/login_secret.h"
#include "mail/tls/connection_context.h"
#include "records/account.h"
#include "records/message.h"

namespace velta::mail {

using SessionSlot = std::unique_ptr<imap::ImapSession>;

// With an empty slot: connects and EXAMINEs INBOX first (also for no UIDs).
Task<Result<std::vector<EmailSummary>>> notice_snippets_imap_fetch(SessionSlot& slot, const tls::ConnectionContext& ctx,
                                                                   const Account& account, const LoginSecret& secret,
                                                                   std::vector<std::uint32_t> uids);

// Writes the previews of the unread ordinary summaries into their
// `snippet`; a message without a readable preview keeps its subject alone.
Task<void> fetch_notice_snippets(const tls::ConnectionContext& ctx, const Account& account, const LoginSecret& secret,
                                 std::vector<EmailSummary>& summaries, SessionSlot& slot);

}  // namespace velta::mail
