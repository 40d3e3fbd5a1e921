/*
 * Decides under the account lock whether a download is due, runs it, and stamps the time if it
 * succeeded. A failed run leaves the old stamp, so the next fetch tries again at once.
 */
#include "mail/pop3_sync/pop3_sync_if_due.h"

#include "core/log.h"
#include "mail/pop3_sync/pop3_account_lock.h"

namespace velta::pop3 {

Task<std::optional<Pop3SyncStats>> pop3_sync_if_due(const tls::ConnectionContext& ctx, Pop3Store& store,
                                                    const Account& account, const LoginSecret& secret,
                                                    Pop3SyncSettings settings) {
    std::shared_ptr<AsyncMutex> lock = pop3_account_lock(account.id);
    AsyncMutex::Guard held = co_await lock->lock();
    // Checked after the wait: a fetch held up by a running poll finds its new stamp and skips. At
    // 59 seconds it skips, at 60 it downloads.
    if (auto last = pop3_last_sync(account.id); last && ctx.clock->steady_now() - *last < kPop3FetchInterval)
        co_return std::nullopt;
    auto stats = co_await pop3_sync_inbox(ctx, store, account, secret, settings);
    if (!stats) {
        log::warn("velta_mails_lib::mail::local", "relève POP3 impossible pour {} : {}", account.email,
                  stats.error().text());
        co_return std::nullopt;
    }
    pop3_set_last_sync(account.id, ctx.clock->steady_now());
    co_return *stats;
}

}  // namespace velta::pop3
