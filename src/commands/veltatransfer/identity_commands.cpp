/*
 * Manages the identities in the local database without contacting any service. Each command checks
 * its arguments while the resolver is still in the invocation, then moves the resolver into a
 * database task that runs the closure and answers with its Result. From that move on the command
 * must not answer by itself, so every early refusal has to stand before it. The closures own what
 * they capture, and an error inside one becomes the command's answer.
 */
#include "commands/veltatransfer/identity_commands.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <filesystem>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "commands/veltatransfer/bundle_file.h"
#include "core/ui_language.h"
#include "json/convert.h"
#include "storage/db/vltr_identities.h"
#include "veltatransfer/bundle/public_bundle.h"
#include "veltatransfer/identity/identity_helpers.h"
#include "veltatransfer/identity/identity_store.h"

namespace velta::commands {

using transfer::VltrIdentity;

Task<void> list_vltr_identities(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto task = detail::database_task(state->startup(), app.blocking(), std::move(call.resolver),
                                      [](storage::Db& db) -> Result<std::vector<VltrIdentityView>> {
                                          // A load error ends the command with no partial list,
                                          // while an empty store is answered as an empty list.
                                          VELTA_ASSIGN_OR_RETURN(auto identities, transfer::load_vltr_identities(db));
                                          std::vector<VltrIdentityView> views;
                                          views.reserve(identities.size());
                                          for (const auto& id : identities)
                                              views.push_back(transfer::vltr_identity_view(id));
                                          return views;
                                      });
    co_await std::move(task);
}

Task<void> generate_vltr_identity(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto email = read_arg_or_answer<std::string>(call, "email");
    if (!email) co_return;
    // Only the presence of an '@' is asked for: "a@b" passes and "ab" is refused. The refusal
    // comes before any key is generated.
    if (email->find('@') == std::string::npos) {
        answer_error(call.resolver, AppError::invalid(std::string(localized(
                                        "adresse e-mail invalide", "invalid email address", "Ungültige E-Mail-Adresse"))));
        co_return;
    }
    // The keys are made before the database task starts and live only in memory until the row is
    // saved; if the save fails, the new identity is gone and the user gets the error.
    VltrIdentity identity = VltrIdentity::generate(*email, app.clock());
    auto task = detail::database_task(state->startup(), app.blocking(), std::move(call.resolver),
                                      [identity = std::move(identity)](storage::Db& db) -> Result<VltrIdentityView> {
                                          storage::VltrIdentityRow row = transfer::vltr_identity_key_record(identity);
                                          // The outcome is held back and not tried at once:
                                          // VELTA_TRY returns on an error, which would skip the
                                          // wiping below and leave the row's four secrets in
                                          // released memory.
                                          auto saved = storage::db_save_vltr_identity(db, row);
                                          // OPENSSL_cleanse is used because a compiler may drop a
                                          // plain memset on memory that is not read again. Only
                                          // the row is wiped; `identity` must stay intact, as the
                                          // view is built from it.
                                          OPENSSL_cleanse(row.x25519_secret.data(), row.x25519_secret.size());
                                          OPENSSL_cleanse(row.mlkem_seed.data(), row.mlkem_seed.size());
                                          OPENSSL_cleanse(row.ed25519_seed.data(), row.ed25519_seed.size());
                                          OPENSSL_cleanse(row.mldsa_seed.data(), row.mldsa_seed.size());
                                          VELTA_TRY(saved);
                                          return transfer::vltr_identity_view(identity);
                                      });
    co_await std::move(task);
}

Task<void> delete_vltr_identity(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto fingerprint = read_arg_or_answer<std::string>(call, "fingerprint");
    if (!fingerprint) co_return;
    // By the stored column: a row whose seeds no longer rebuild can still go.
    auto task = detail::database_task(state->startup(), app.blocking(), std::move(call.resolver),
                                      [fingerprint = std::move(*fingerprint)](storage::Db& db) -> Result<Unit> {
                                          VELTA_TRY(storage::db_delete_vltr_identity(db, fingerprint));
                                          return Unit{};
                                      });
    co_await std::move(task);
}

// Writes one identity's public bundle as indented JSON to the chosen path. Both arguments and the
// path are checked before the database task is created, so a refused path causes no lookup and no
// write.
Task<void> export_vltr_bundle(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto fingerprint = read_arg_or_answer<std::string>(call, "fingerprint");
    if (!fingerprint) co_return;
    auto output = read_arg_or_answer<std::string>(call, "outputPath");
    if (!output) co_return;
    // Only where the user chose in the save dialog: a path the page names by
    // itself could overwrite any file of the user's. The dialog's check is
    // lexical, so the file written is the normal form that was checked.
    const std::filesystem::path target = std::filesystem::path(*output).lexically_normal();
    // A path such as "docs/../key.json" is checked, and later written, as "key.json". With no
    // check installed every path is refused, so a missing check never opens the way to writing.
    // Normalising is purely textual and does not follow symbolic links.
    const auto& picked = app.picked_file_check();
    if (!picked || !picked(target.string())) {
        // The message names the path as it was given, not its normal form.
        answer_error(call.resolver,
                     AppError::invalid(fmt::format(fmt::runtime(localized("fichier {} non choisi dans la boîte de dialogue",
                                                                          "file {} not chosen in the file dialog",
                                                                          "Datei {} nicht im Dateidialog gewählt")),
                                                   *output)));
        co_return;
    }
    auto task = detail::database_task(
        state->startup(), app.blocking(), std::move(call.resolver),
        [fingerprint = std::move(*fingerprint), target](storage::Db& db) -> Result<Unit> {
            // Looked up before the file is touched: an unknown fingerprint returns here and leaves
            // an existing file at the target as it was.
            VELTA_ASSIGN_OR_RETURN(VltrIdentity identity, transfer::find_vltr_identity(db, fingerprint));
            // The bundle and its text are complete before replace_file_contents is entered, so an
            // identity that cannot be turned into a bundle has no effect on the file.
            VELTA_TRY(replace_file_contents(target, json::to_pretty_text(transfer::vltr_public_bundle(identity))));
            return Unit{};
        });
    co_await std::move(task);
}

}  // namespace velta::commands
