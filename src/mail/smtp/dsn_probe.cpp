/*
 * Answers from the process-wide cache when it can, otherwise signs in once, closes the session and
 * records the flag. A failed connect records nothing, so the next call asks the server again.
 */
#include "mail/smtp/dsn_probe.h"

#include "mail/smtp/dsn_submission.h"
#include "mail/smtp/dsn_support_cache.h"

namespace velta::mail {

Task<Result<bool>> smtp_supports_dsn(const Account& account, const LoginSecret& secret, const SmtpEnvironment& env) {
    auto key = DsnCacheKey::of(account);
    if (auto known = dsn_support_cache().lookup(key)) co_return *known;
    auto opened = co_await smtp_dsn_connect(account, secret, env);
    if (!opened.ok()) co_return std::move(opened).error();
    bool dsn = opened->offers_dsn;
    auto s = std::move(opened->session);
    co_await s->quit_and_close();
    dsn_support_cache().record(key, dsn);
    co_return dsn;
}

}  // namespace velta::mail
