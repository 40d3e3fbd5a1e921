/*
 * Assembles the MailEnv of the running application from its handle and state, and duplicates login
 * secrets.
 */
#include "commands/mail_env.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/address_book_task.h"
#include "mail/smtp/send_notices.h"
#include "mail/smtp/tls_wire.h"

namespace velta::commands {

MailEnv mail_env(const app::AppHandle& app, app::AppState& state) {
    MailEnv env(app.blocking());
    env.startup = state.startup();
    mail::fill_mail_context(env, app, state);
    // The connector takes env.tls as it stands here, so the context is filled first.
    env.smtp = mail::SmtpEnvironment{app.executor(), &app.clock(), std::make_shared<mail::TlsSmtpConnector>(env.tls)};
    env.retrain_pending = &state.retrain_pending();
    // The callbacks below keep this bare pointer: the handle must outlive each copy of the
    // environment.
    const app::AppHandle* handle = &app;
    env.inbox_changed = [handle](const std::string& id) { mail::emit_inbox_changed(*handle, id); };
    env.first_mail_cached = first_mail_recompute(app);
    env.emit = [handle](std::string_view event, std::string payload) { (void)handle->emit(event, payload); };
    env.attachment_allowed = app.picked_file_check();
    return env;
}

// The kind goes along with the text, so a token stays a token.
LoginSecret copy_secret(const LoginSecret& secret) {
    return secret.is_password() ? LoginSecret::password(secret.text()) : LoginSecret::access_token(secret.text());
}

}  // namespace velta::commands
