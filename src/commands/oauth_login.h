#pragma once
// The OAuth sign-in command: the provider's page in the browser, the code
// back on a loopback redirect, the code exchanged with PKCE, the access
// token proven on the provider's IMAP and SMTP servers, and the tokens
// parked under a fresh flow id for save_oauth_account or
// reconnect_oauth_account. Nothing is stored here and nothing is logged:
// the verifier, the state, the code and the tokens reach no text.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "commands/mail_env.h"
#include "core/clock.h"
#include "core/credential_store.h"
#include "oauth/loopback_listener.h"
#include "oauth/pending_logins.h"
#include "oauth/provider_settings.h"
#include "oauth/redirect_wait.h"
#include "oauth/token_requests.h"
#include "records/oauth_login.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

// Hands the authorization URL to a browser; it returns once the browser
// has it, not when the user has answered.
using BrowserOpener = std::function<Task<Result<>>(std::string url)>;

struct OAuthLoginEnv {
    explicit OAuthLoginEnv(MailEnv m) : mail(std::move(m)) {}

    MailEnv mail;  // the servers' TLS and SMTP settings, the start-up gate
    std::shared_ptr<const oauth::OAuthEnvironment> oauth;
    Clock* clock = &system_clock();
    RandomFill random;
    oauth::Ipv6Binder bind_v6;  // empty: the system's
    BrowserOpener open_browser;
    oauth::PendingLogins* pending = nullptr;
    std::chrono::seconds browser_limit{300};
    Duration read_limit = oauth::kConnectionReadLimit;
};

Task<Result<OAuthLoginResult>> run_oauth_login(const OAuthLoginEnv& env, std::string provider);

// The proofs: a sign-in with AUTHENTICATE XOAUTH2 (then LOGOUT), and the
// SMTP client's connection test with XOAUTH2.
Task<Result<Unit>> check_imap_login(const MailEnv& env, const oauth::ProviderServer& server, std::string email,
                                    const std::string& access_token);
Task<Result<Unit>> check_smtp_login(const MailEnv& env, const oauth::ProviderServer& server, std::string email,
                                    const std::string& access_token);

// The system browser through GIO, started on the blocking pool.
BrowserOpener system_browser(BlockingExecutor blocking);

Task<void> oauth_login(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
