#pragma once
// What a mail command body needs of the running application, as values a
// test can supply: the start-up gate, the blocking pool for database work,
// the connection context of every mail session, the login secrets and the
// "mail:inbox_changed" event. Every database step awaits the gate again and
// runs on the blocking pool; no lock is held while a server is awaited.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/startup_state.h"
#include "core/async.h"
#include "core/result.h"
#include "core/runtime.h"
#include "mail/detail/security_backend.h"
#include "mail/session/login_secret.h"
#include "mail/smtp/environment.h"
#include "mail/tls/connection_context.h"
#include "platform/shell/invocation.h"
#include "records/account.h"
#include "storage/blocking_job.h"
#include "storage/db.h"

namespace velta::app {
class AppHandle;
class AppState;
}  // namespace velta::app

namespace velta::mail {
class FolderWriteLocks;
}  // namespace velta::mail

namespace velta::commands {

struct MailEnv {
    explicit MailEnv(BlockingExecutor pool) : blocking(std::move(pool)) {}

    std::shared_ptr<app::StartupState> startup;
    BlockingExecutor blocking;
    tls::ConnectionContext tls;
    mail::SmtpEnvironment smtp;
    // How message details are built (security backend, clock).
    mail::DetailEnv detail;
    std::function<Task<Result<LoginSecret>>(Account)> credentials;
    std::function<void(const std::string& account_id)> inbox_changed;
    // The re-training flag of the smart categories.
    std::atomic<bool>* retrain_pending = nullptr;
    // The running application's events (tests leave it empty).
    std::function<void(std::string_view event, std::string payload_json)> emit;
    // One writer at a time per cached folder (tests may leave it empty).
    std::shared_ptr<mail::FolderWriteLocks> folder_writes;
    // The files a message may attach: those the user picked in the file
    // dialog. Empty admits none, so the page alone can never name a file.
    std::function<bool(std::string_view path)> attachment_allowed;
};

// The environment of the running application: its gate, its pool, the
// system trust with the pins kept in the settings table, its credential
// store and OAuth refresh, its event sink.
MailEnv mail_env(const app::AppHandle& app, app::AppState& state);

// A second hold of the same secret (each SMTP submission takes its own).
LoginSecret copy_secret(const LoginSecret& secret);

// One database step after the gate: `work(Db&)` answers a Result<T>.
template <class F>
auto on_database(const MailEnv& env, F work) -> Task<std::invoke_result_t<F&, storage::Db&>> {
    using R = std::invoke_result_t<F&, storage::Db&>;
    auto db = co_await env.startup->wait_for_database_async();
    if (!db.ok()) co_return R(db.error());
    std::shared_ptr<storage::Db> handle = std::move(db).value();
    auto job = [handle, work = std::move(work)]() mutable { return work(*handle); };
    auto task = storage::run_blocking_job(env.blocking, std::move(job));
    co_return co_await std::move(task);
}

// The stored account of that id; an unknown id is the not-found error.
Task<Result<Account>> load_account(const MailEnv& env, std::string account_id);

// A folder name holding CR, LF or NUL would end the IMAP command line and
// start another: refused as invalid before anything connects. `key` names
// the argument in the error.
Result<> check_folder_argument(std::string_view key, std::string_view name);

}  // namespace velta::commands
