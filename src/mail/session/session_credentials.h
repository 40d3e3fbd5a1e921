#pragma once
// The secret every IMAP, SMTP and POP3 session signs in with: the stored
// password, or an OAuth access token that is renewed at the provider that
// issued it once 120 seconds or less of its life remain, and written back.
//
//   auto secret = co_await mail::session_credentials(app, account);
//
// Credential-store calls run on the blocking pool; refreshes of one
// account are serialised.

#include <memory>

#include "core/async.h"
#include "core/clock.h"
#include "core/credential_store.h"
#include "core/result.h"
#include "core/runtime.h"
#include "mail/engine/database_gate.h"
#include "mail/engine/engine_handle.h"
#include "mail/session/login_secret.h"
#include "mail/session/refresh_locks.h"
#include "oauth/token_requests.h"
#include "records/account.h"

namespace velta::mail {

inline constexpr std::int64_t kTokenReuseMargin = 120;  // seconds

struct SessionEnvironment {
    std::shared_ptr<CredentialStore> store;
    BlockingExecutor blocking;
    const Clock* clock = nullptr;
    std::shared_ptr<const oauth::OAuthEnvironment> oauth;
    RefreshLocks* locks = nullptr;
    // Where the account's row names its password entry (given only while
    // the row keeps the servers of the session's copy), and where a refresh
    // finds the row it writes back for; none: the entry of slot 0, the
    // account id, and every refresh written back.
    std::shared_ptr<const DatabaseGate> database;
};

// Both take their arguments by value: a caller may spawn the task and let go.
Task<Result<LoginSecret>> session_credentials(SessionEnvironment env, Account account);
// The same with the running application's store, providers and locks.
Task<Result<LoginSecret>> session_credentials(const EngineHandle& app, Account account);

}  // namespace velta::mail
