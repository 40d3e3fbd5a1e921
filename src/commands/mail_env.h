#pragma once
// What a mail command body needs of the running application, as values a
// test can supply: the engine's mail context (the start-up gate, the blocking
// pool for database work, the connection context of every mail session, the
// login secrets), and besides it the SMTP environment, the
// "mail:inbox_changed" event and the rest below. Every database step awaits
// the gate again and runs on the blocking pool; no lock is held while a
// server is awaited.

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
#include "mail/engine/mail_context.h"
#include "mail/imap/folder_argument.h"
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

struct MailEnv : mail::MailContext {
    explicit MailEnv(BlockingExecutor pool) : mail::MailContext(std::move(pool)) {}
    const mail::DatabaseGate* database_gate() const override { return startup.get(); }

    std::shared_ptr<app::StartupState> startup;
    mail::SmtpEnvironment smtp;
    std::function<void(const std::string& account_id)> inbox_changed;
    // An account's first mails reached the cache (its first sync ended);
    // the running application recomputes the address book then.
    std::function<void(const std::string& account_id)> first_mail_cached;
    // The re-training flag of the smart categories.
    std::atomic<bool>* retrain_pending = nullptr;
    // The running application's events (tests leave it empty).
    std::function<void(std::string_view event, std::string payload_json)> emit;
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

// One database step after the gate, and the stored account of an id: the
// engine's own, on the command's context.
using mail::load_account;
using mail::on_database;
// A folder name with a line break or NUL is refused before anything connects.
using mail::check_folder_argument;

}  // namespace velta::commands
