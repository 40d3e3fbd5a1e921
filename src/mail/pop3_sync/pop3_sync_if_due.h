#pragma once
// The inbox fetch's download of a POP3 account: under the account's POP3
// lock, skipped when the last successful download (by the poll or by an
// earlier fetch) ended less than a minute ago. Never fails: a failure is
// logged and the fetch goes on with what the local store holds.

#include <chrono>
#include <optional>

#include "mail/pop3_sync/pop3_sync_inbox.h"

namespace velta::pop3 {

inline constexpr std::chrono::seconds kPop3FetchInterval{60};

// The run's stats, or none when it was skipped or failed.
Task<std::optional<Pop3SyncStats>> pop3_sync_if_due(const tls::ConnectionContext& ctx, Pop3Store& store,
                                                    const Account& account, const LoginSecret& secret,
                                                    Pop3SyncSettings settings = {});

}  // namespace velta::pop3
