#pragma once
// One POP3 download run for one account: list the unique ids, fetch at most
// 200 never-downloaded messages (those listed last first), import each with
// its unique id, delete server copies as the account's POP3 options say,
// QUIT, then forget the ids that left the server. The caller holds the
// account's POP3 lock for the whole run.

#include <cstddef>
#include <optional>

#include "core/async.h"
#include "core/runtime.h"
#include "core/result.h"
#include "mail/pop3/pop3_session.h"
#include "mail/pop3_sync/pop3_failures.h"
#include "mail/pop3_sync/pop3_store.h"
#include "mail/pop3_sync/pop3_sync_stats.h"
#include "mail/session/login_secret.h"
#include "mail/tls/connection_context.h"
#include "records/account.h"

namespace velta::pop3 {

inline constexpr std::size_t kPop3RunLimit = 200;

struct Pop3SyncSettings {
    Pop3Limits limits;
    Pop3FailureCounts* failures = &pop3_failure_counts();
    // Where the store works while the next messages come down; none: the
    // blocking pool of the runtime running the sync.
    std::optional<BlockingExecutor> blocking;
};

// Deletes only where an option says so: `leaveOnServer` false, or
// `deleteAfterDays` reached; after any failure nothing is deleted.
Task<Result<Pop3SyncStats>> pop3_sync_inbox(const tls::ConnectionContext& ctx, Pop3Store& store,
                                            const Account& account, const LoginSecret& secret,
                                            Pop3SyncSettings settings = {});

}  // namespace velta::pop3
