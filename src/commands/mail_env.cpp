#include "commands/mail_env.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "mail/session/session_credentials.h"
#include "mail/smtp/send_notices.h"
#include "mail/smtp/tls_wire.h"
#include "mail/tls/pin_store.h"
#include "storage/db/accounts.h"

namespace velta::commands {

namespace {

// The settings-table pins, reached through the start-up gate: a command's
// first connection may start before the database is open.
class GatedPinStore final : public tls::PinStore {
public:
    explicit GatedPinStore(std::shared_ptr<app::StartupState> startup) : startup_(std::move(startup)) {}

    Task<Result<std::optional<std::string>>> load(std::string key) override {
        auto db = co_await startup_->wait_for_database_async();
        if (!db.ok()) co_return db.error();
        tls::SettingsPinStore store(std::move(db).value());
        co_return co_await store.load(std::move(key));
    }
    Task<Result<>> save(std::string key, std::string fingerprint) override {
        auto db = co_await startup_->wait_for_database_async();
        if (!db.ok()) co_return db.error();
        tls::SettingsPinStore store(std::move(db).value());
        co_return co_await store.save(std::move(key), std::move(fingerprint));
    }

private:
    std::shared_ptr<app::StartupState> startup_;
};

}  // namespace

MailEnv mail_env(const app::AppHandle& app, app::AppState& state) {
    MailEnv env(app.blocking());
    env.startup = state.startup();
    env.tls.clock = &app.clock();
    if (state.mail_trust()) env.tls.anchors = state.mail_trust();
    env.tls.pins = std::make_shared<GatedPinStore>(state.startup());
    env.detail.clock = &app.clock();
    if (state.smime_trust()) env.detail.security = mail::real_security_backend(state.smime_trust());
    env.smtp = mail::SmtpEnvironment{app.executor(), &app.clock(), std::make_shared<mail::TlsSmtpConnector>(env.tls)};
    env.retrain_pending = &state.retrain_pending();
    const app::AppHandle* handle = &app;
    env.credentials = [handle](Account account) { return mail::session_credentials(*handle, std::move(account)); };
    env.inbox_changed = [handle](const std::string& id) { mail::emit_inbox_changed(*handle, id); };
    env.emit = [handle](std::string_view event, std::string payload) { (void)handle->emit(event, payload); };
    env.folder_writes = state.folder_writes();
    env.attachment_allowed = app.picked_file_check();
    return env;
}

Task<Result<Account>> load_account(const MailEnv& env, std::string account_id) {
    auto work = [id = std::move(account_id)](storage::Db& db) -> Result<Account> {
        VELTA_ASSIGN_OR_RETURN(auto account, storage::db_get_account(db, id));
        if (!account) return storage::account_not_found(id);
        return std::move(*account);
    };
    auto task = on_database(env, std::move(work));
    co_return co_await std::move(task);
}

LoginSecret copy_secret(const LoginSecret& secret) {
    return secret.is_password() ? LoginSecret::password(secret.text()) : LoginSecret::access_token(secret.text());
}

Result<> check_folder_argument(std::string_view key, std::string_view name) {
    if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return AppError::invalid(std::string(key) + ": line break or NUL in the folder name");
    return ok();
}

}  // namespace velta::commands
