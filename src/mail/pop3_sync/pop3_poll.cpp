/*
 * Fetches the login secret before taking the account lock, so a slow credential lookup does not
 * hold up other downloads. The stamp is set while the guard is alive, so the next holder of the
 * lock already sees it.
 */
#include "mail/pop3_sync/pop3_poll.h"

#include "mail/pop3_sync/pop3_account_lock.h"

namespace velta::pop3 {

Task<Result<Pop3SyncStats>> pop3_poll_task(const tls::ConnectionContext& ctx, Pop3Store& store,
                                           const Account& account, Pop3Credentials credentials,
                                           Pop3SyncSettings settings) {
    auto secret = co_await credentials();
    if (!secret) co_return std::move(secret).error();
    // Kept alive by the handle while the guard holds it.
    std::shared_ptr<AsyncMutex> lock = pop3_account_lock(account.id);
    AsyncMutex::Guard held = co_await lock->lock();
    auto stats = co_await pop3_sync_inbox(ctx, store, account, *secret, settings);
    if (stats) pop3_set_last_sync(account.id, ctx.clock->steady_now());
    co_return stats;
}

}  // namespace velta::pop3
