#pragma once
// What the engine's mail tasks need of the running application, as values a
// test can supply: the start-up gate, the blocking pool for database work,
// the connection context of every mail session, how message details are
// built, the login secrets and the folders' write locks. Every database step
// awaits the gate again and runs on the blocking pool; no lock is held while
// a server is awaited. The commands' environment extends it.

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/async.h"
#include "core/result.h"
#include "core/runtime.h"
#include "mail/detail/security_backend.h"
#include "mail/engine/database_gate.h"
#include "mail/session/login_secret.h"
#include "mail/tls/connection_context.h"
#include "records/account.h"
#include "storage/blocking_job.h"
#include "storage/db.h"

namespace velta::mail {

class EngineHandle;
class EngineState;
class FolderWriteLocks;

struct MailContext {
    explicit MailContext(BlockingExecutor pool) : blocking(std::move(pool)) {}
    virtual ~MailContext() = default;
    MailContext(const MailContext&) = default;
    MailContext(MailContext&&) = default;
    MailContext& operator=(const MailContext&) = default;
    MailContext& operator=(MailContext&&) = default;

    // The start-up gate (each kind of context keeps its own).
    virtual const DatabaseGate* database_gate() const = 0;

    BlockingExecutor blocking;
    tls::ConnectionContext tls;
    // How message details are built (security backend, clock).
    DetailEnv detail;
    std::function<Task<Result<LoginSecret>>(Account)> credentials;
    // One writer at a time per cached folder (tests may leave it empty).
    std::shared_ptr<FolderWriteLocks> folder_writes;
};

// The context of an engine task, on the running application's gate.
struct EngineMailContext final : MailContext {
    using MailContext::MailContext;
    const DatabaseGate* database_gate() const override { return startup.get(); }

    std::shared_ptr<const DatabaseGate> startup;
};

// Fills the shared part from the running application (the pool comes with
// the constructor): the system trust with the pins kept in the settings
// table, the S/MIME trust, its credential store and OAuth refresh, the
// folders' write locks.
void fill_mail_context(MailContext& context, const EngineHandle& app, EngineState& state);
EngineMailContext mail_context(const EngineHandle& app, EngineState& state);

// One database step after the gate: `work(Db&)` answers a Result<T>.
template <class F>
auto on_database(const MailContext& env, F work) -> Task<std::invoke_result_t<F&, storage::Db&>> {
    using R = std::invoke_result_t<F&, storage::Db&>;
    auto db = co_await env.database_gate()->wait_for_database_async();
    if (!db.ok()) co_return R(db.error());
    std::shared_ptr<storage::Db> handle = std::move(db).value();
    auto job = [handle, work = std::move(work)]() mutable { return work(*handle); };
    auto task = storage::run_blocking_job(env.blocking, std::move(job));
    co_return co_await std::move(task);
}

// The stored account of that id; an unknown id is the not-found error.
Task<Result<Account>> load_account(const MailContext& env, std::string account_id);

}  // namespace velta::mail
