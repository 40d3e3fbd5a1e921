#pragma once
// Incoming read receipts: found in INBOX since the last scan, read, checked
// against the receipts this account asked for, and stored. Runs on the
// caller's session with INBOX selected; every fetch peeks, so nothing is
// marked read. No error leaves the scan: failures are debug lines. Each
// server step has its time limit; the store is written on the blocking pool.

#include <cstdint>
#include <string_view>

#include <optional>

#include "core/async.h"
#include "core/cancel_token.h"
#include "mail/engine/engine_handle.h"
#include "mail/imap/session.h"
#include "records/account.h"
#include "mail/receipts/scan_env.h"

namespace velta::mail {

// Receipts fetched per body command, and the most of one message read.
inline constexpr std::size_t kReceiptBodyBatch = 20;
inline constexpr std::uint32_t kReceiptPartialOctets = 131072;

// The scan itself; true when at least one receipt row was added.
Task<bool> scan_read_receipts_in(InboxScanEnv env, const Account& account, imap::ImapSession& session);

// The watcher step: waits for the database, scans, and emits
// "mail:receipts_changed" when something new was stored.
Task<void> scan_read_receipts(const EngineHandle& app, const Account& account, imap::ImapSession& session,
                              std::optional<CancelToken> stop = std::nullopt);

}  // namespace velta::mail
