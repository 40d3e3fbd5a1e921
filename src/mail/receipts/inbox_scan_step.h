#pragma once
// The watcher's step around an INBOX scan that stores receipts or reports:
// wait for the database, scan on the caller's session, and tell the page
// when something new was stored.

#include <optional>

#include "core/async.h"
#include "core/cancel_token.h"
#include "mail/engine/engine_handle.h"
#include "mail/imap/session.h"
#include "records/account.h"
#include "mail/receipts/scan_env.h"

namespace velta::mail {

// True when the scan stored at least one row.
using InboxScan = Task<bool> (*)(InboxScanEnv env, const Account& account, imap::ImapSession& session);

// The scan gets the application's blocking pool and clock, and the
// watcher's signal (`stop`) that ends its store steps. Emits
// "mail:receipts_changed" for the account after a scan that stored something.
Task<void> run_inbox_scan_step(const EngineHandle& app, const Account& account, imap::ImapSession& session,
                               InboxScan scan, std::optional<CancelToken> stop);

}  // namespace velta::mail
