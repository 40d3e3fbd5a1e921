/*
 * Connects a MailContext to the running application. The start-up gate stands between the context
 * and the database: the pin store and load_account both wait on it at each use, so a context can
 * be filled before the database is open. The clock pointers and the credentials callback refer to
 * the application handle without owning it, so the handle must outlive each context filled here
 * and its copies.
 */
#include "mail/engine/mail_context.h"

#include "mail/engine/engine_handle.h"
#include "mail/engine/engine_state.h"
#include "mail/session/session_credentials.h"
#include "mail/tls/pin_store.h"
#include "storage/db/accounts.h"

namespace velta::mail {

namespace {

// The settings-table pins, reached through the start-up gate: a command's
// first connection may start before the database is open.
class GatedPinStore final : public tls::PinStore {
public:
    explicit GatedPinStore(std::shared_ptr<const DatabaseGate> startup) : startup_(std::move(startup)) {}

    Task<Result<std::optional<std::string>>> load(std::string key) override {
        auto db = co_await startup_->wait_for_database_async();
        // A failed start-up comes back as an error, not as an empty optional, so it cannot pass
        // for a key that has no pin.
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
    std::shared_ptr<const DatabaseGate> startup_;
};

}  // namespace

void fill_mail_context(MailContext& env, const EngineHandle& app, EngineState& state) {
    env.tls.clock = &app.clock();
    // Without anchors from the application the context keeps those it already has; the S/MIME
    // roots below follow the same rule and leave the default backend in place.
    if (state.mail_trust()) env.tls.anchors = state.mail_trust();
    env.tls.pins = std::make_shared<GatedPinStore>(state.database_gate());
    env.detail.clock = &app.clock();
    if (state.smime_trust()) env.detail.security = real_security_backend(state.smime_trust());
    const EngineHandle* handle = &app;
    env.credentials = [handle](Account account) { return session_credentials(*handle, std::move(account)); };
    env.folder_writes = state.folder_writes();
}

EngineMailContext mail_context(const EngineHandle& app, EngineState& state) {
    EngineMailContext env(app.blocking());
    // Set here because the shared fill works on the base type, which has no gate field of its own.
    env.startup = state.database_gate();
    fill_mail_context(env, app, state);
    return env;
}

Task<Result<Account>> load_account(const MailContext& env, std::string account_id) {
    // The closure owns the id, since it runs later on the blocking pool.
    auto work = [id = std::move(account_id)](storage::Db& db) -> Result<Account> {
        VELTA_ASSIGN_OR_RETURN(auto account, storage::db_get_account(db, id));
        // A failed query has already returned its own error above; an empty result means the query
        // worked but no such account is stored.
        if (!account) return storage::account_not_found(id);
        return std::move(*account);
    };
    auto task = on_database(env, std::move(work));
    co_return co_await std::move(task);
}

}  // namespace velta::mail
