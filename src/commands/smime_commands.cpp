/*
 * Serves the S/MIME identity calls: import, list and delete. Each command reads its arguments
 * first and answers bad ones itself. It then moves the call's resolver into a database task, which
 * from there on owns the answer, so nothing after that step may use call.resolver.
 */
#include "commands/smime_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "mail/security/certificate.h"
#include "mail/security/decode_base64_arg.h"
#include "mail/security/smime_import_body.h"
#include "storage/db/smime.h"

namespace velta::commands {

Task<void> smime_import(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto p12_b64 = read_arg_or_answer<std::string>(call, "p12B64");
    if (!p12_b64) co_return;
    auto password = read_arg_or_answer<std::string>(call, "password");
    if (!password) co_return;
    // A bad argument is answered before the start-up gate is reached.
    auto p12 = mail::decode_base64_arg(*p12_b64);
    // Uses the resolver while the call still has it; further down it has been moved away.
    if (!p12.ok()) {
        answer_error(call.resolver, p12.error());
        co_return;
    }
    Clock& clock = app.clock();
    // The decoded file and the password move into the job, so it does not depend on this
    // coroutine's locals.
    auto task = detail::database_task(
        state->startup(), app.blocking(), std::move(call.resolver),
        [file = std::move(p12).value(), password = std::move(*password), &clock](storage::Db& db) mutable {
            // The clock is read when the job runs, not when the call arrived, so waiting for the
            // database does not make the import time older.
            auto info = mail::smime_import_body(db, file, password, clock.unix_seconds());
            std::fill(password.begin(), password.end(), '\0');
            return info;
        });
    co_await std::move(task);
}

Task<void> smime_certificates(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto task = detail::database_task(state->startup(), app.blocking(), std::move(call.resolver),
                                      [](storage::Db& db) -> Result<std::vector<CertificateInfo>> {
                                          VELTA_ASSIGN_OR_RETURN(auto certs, storage::db_list_smime_identity_certs(db));
                                          std::vector<CertificateInfo> out;
                                          out.reserve(certs.size());
                                          // A stored certificate whose details cannot be read is
                                          // left out instead of failing the list: three stored
                                          // with one unreadable gives two entries.
                                          for (const auto& c : certs)
                                              if (auto info = mail::smime_certificate_info(c)) out.push_back(*info);
                                          return out;
                                      });
    co_await std::move(task);
}

Task<void> smime_delete(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto fingerprint = read_arg_or_answer<std::string>(call, "fingerprint");
    if (!fingerprint) co_return;
    auto task = detail::database_task(state->startup(), app.blocking(), std::move(call.resolver),
                                      [fp = std::move(*fingerprint)](storage::Db& db) -> Result<Unit> {
                                          // A database error ends the job and is its result;
                                          // otherwise the empty Unit is.
                                          VELTA_TRY(storage::db_delete_smime_identity(db, fp));
                                          return Unit{};
                                      });
    co_await std::move(task);
}

}  // namespace velta::commands
