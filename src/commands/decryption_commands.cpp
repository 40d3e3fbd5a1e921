/*
 * Opens encrypted mail and reports which recipients can be written to in encrypted form. The
 * handlers read their arguments first, while they still hold the resolver, so a bad argument is
 * answered on the spot. After that the resolver moves into a task that runs the work on the
 * blocking pool and gives the answer. Two commands go through the database gate; OpenPGP
 * decryption has its own task because it takes no database handle.
 */
#include "commands/decryption_commands.h"

#include <optional>
#include <string>
#include <vector>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "core/runtime.h"
#include "mail/detail/decrypt.h"
#include "mail/security/decode_base64_arg.h"
#include "mail/security/outgoing_encryption.h"
#include "mail/security/smime_decrypt_body.h"
#include "storage/db/accounts.h"
#include "storage/sqlite.h"

namespace velta::commands {

namespace {

// The security backend is set only when the application state exists and holds S/MIME trust;
// otherwise env.security keeps its default. A missing state is therefore no error here, which the
// OpenPGP command relies on.
mail::DetailEnv detail_env(app::AppHandle& app) {
    mail::DetailEnv env;
    env.clock = &app.clock();
    if (const app::AppState* state = app.state(); state && state->smime_trust())
        env.security = mail::real_security_backend(state->smime_trust());
    return env;
}

Task<void> openpgp_decrypt_task(BlockingExecutor blocking, platform::Resolver resolver, mail::DetailEnv env,
                                std::vector<std::uint8_t> data, bool inline_block, std::string sender) {
    try {
        // The job owns its inputs because it runs on another thread. It is a named local for the
        // reason given in database_task.
        auto job = [env = std::move(env), data = std::move(data), inline_block, sender = std::move(sender)]() {
            return mail::openpgp_decrypt_message(env, data, inline_block, sender, mail::GpgHome());
        };
        Result<DecryptedMail> outcome = co_await run_blocking(blocking, std::move(job));
        answer(resolver, outcome);
    } catch (const std::exception& e) {
        // An exception thrown by the job reaches this frame through the await and still produces
        // an answer.
        resolver.reject(e.what());
    }
}

}  // namespace

Task<void> encryption_coverage(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto account_id = read_arg_or_answer<std::string>(call, "accountId");
    if (!account_id) co_return;
    auto recipients = read_arg_or_answer<std::vector<std::string>>(call, "recipients");
    if (!recipients) co_return;
    Clock& clock = app.clock();
    // From here on database_task owns the resolver, so nothing below may answer through the call.
    // The clock is captured by reference and must outlive the job.
    auto task = detail::database_task(
        state->startup(), app.blocking(), std::move(call.resolver),
        [id = std::move(*account_id), recipients = std::move(*recipients), &clock](
            storage::Db& db) -> Result<EncryptionCoverage> {
            VELTA_ASSIGN_OR_RETURN(auto account, storage::db_get_account(db, id));
            // An unknown account id is reported as the storage layer's no-rows error, not as empty
            // coverage.
            if (!account) return storage::Connection::no_rows_error();
            return mail::encryption_coverage_body(db, account->email, recipients, mail::GpgHome(),
                                                  clock.unix_seconds());
        });
    co_await std::move(task);
}

Task<void> decrypt_smime_mail(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto data_b64 = read_arg_or_answer<std::string>(call, "dataB64");
    if (!data_b64) co_return;
    auto from = read_arg_or_answer<std::optional<std::string>>(call, "from");
    // Two optionals are nested: the outer one is empty when reading failed and the call was
    // answered, the inner one when no sender was given.
    if (!from) co_return;
    auto data = mail::decode_base64_arg(*data_b64);
    if (!data.ok()) {
        answer_error(call.resolver, data.error());
        co_return;
    }
    Clock& clock = app.clock();
    auto task = detail::database_task(
        state->startup(), app.blocking(), std::move(call.resolver),
        [message = std::move(data).value(), sender = std::move(*from), env = detail_env(app), &clock](
            storage::Db& db) {
            return mail::decrypt_smime_mail_body(db, env, message, sender, clock.unix_seconds());
        });
    co_await std::move(task);
}

Task<void> decrypt_openpgp_mail(app::AppHandle& app, platform::Invocation& call) {
    auto data_b64 = read_arg_or_answer<std::string>(call, "dataB64");
    if (!data_b64) co_return;
    auto inline_block = read_arg_or_answer<bool>(call, "inline");
    if (!inline_block) co_return;
    auto from = read_arg_or_answer<std::optional<std::string>>(call, "from");
    if (!from) co_return;
    auto data = mail::decode_base64_arg(*data_b64);
    if (!data.ok()) {
        answer_error(call.resolver, data.error());
        co_return;
    }
    // A missing sender becomes an empty string here, whereas the S/MIME command passes the
    // optional through unchanged.
    auto task = openpgp_decrypt_task(app.blocking(), std::move(call.resolver), detail_env(app),
                                     std::move(data).value(), *inline_block, from->value_or(std::string()));
    co_await std::move(task);
}

}  // namespace velta::commands
