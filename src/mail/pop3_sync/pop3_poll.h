#pragma once
// One background poll of a POP3 account: its login secret, then one
// download under the account's POP3 lock, stamping the last successful
// download before the lock goes. The lock is released on every way out,
// cancellation of the poll included.

#include <functional>

#include "core/async.h"
#include "core/result.h"
#include "mail/pop3_sync/pop3_sync_inbox.h"

namespace velta::pop3 {

// The account's login secret (session_credentials in the application).
using Pop3Credentials = std::function<Task<Result<LoginSecret>>()>;

Task<Result<Pop3SyncStats>> pop3_poll_task(const tls::ConnectionContext& ctx, Pop3Store& store,
                                           const Account& account, Pop3Credentials credentials,
                                           Pop3SyncSettings settings = {});

}  // namespace velta::pop3
