/*
 * Connects the local identities with what the directory holds: publishing a bundle, fetching a
 * recipient's keys, and comparing the signed-in account with the local store. Each command
 * alternates between network calls awaited here and database or checking work sent to the blocking
 * pool. Pool jobs own their inputs by copy or move, so they do not refer to the coroutine's
 * locals. An error at any step is answered at once and the later steps do not run.
 */
#include "commands/veltatransfer/key_directory_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "commands/veltatransfer/directory_call.h"
#include "storage/blocking_job.h"
#include "veltatransfer/bundle/public_bundle.h"
#include "veltatransfer/directory/account_view.h"
#include "veltatransfer/directory/key_calls.h"
#include "veltatransfer/identity/account_key.h"
#include "veltatransfer/identity/identity_helpers.h"
#include "veltatransfer/identity/identity_store.h"

namespace velta::commands {

Task<void> publish_identity(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_directory_command(app, call, {.texts = {"fingerprint", "label"}});
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    const DirectoryCall& dir = opened->dir;
    // A reference into `opened`, which lives to the end of the command. Only texts[0] is moved out
    // below, so the label stays valid across the awaits.
    const std::string& label = opened->texts[1];
    // Found and signed on the pool: nothing is sent for an unknown fingerprint.
    auto job = [db = dir.db, fingerprint = std::move(opened->texts[0])]() -> Result<PublicBundle> {
        VELTA_ASSIGN_OR_RETURN(auto identity, transfer::find_vltr_identity(*db, fingerprint));
        return transfer::vltr_public_bundle(identity);
    };
    auto signing = storage::run_blocking_job(app.blocking(), std::move(job));
    auto bundle = co_await std::move(signing);
    if (!bundle.ok()) co_return answer_error(call.resolver, bundle.error());
    auto publish = veltatransfer::directory_publish_key(dir.ctx, dir.config, std::move(bundle).value(),
                                                        veltatransfer::publish_label(label));
    auto sent = co_await std::move(publish);
    answer(call.resolver, std::move(sent).to_result());
}

Task<void> lookup_recipient(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_directory_command(app, call, {.texts = {"email"}});
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    const DirectoryCall& dir = opened->dir;
    // The same derived address serves the query and the later check, so the bundles are held
    // against what was really asked for and not against the raw input.
    std::string address = veltatransfer::lookup_address(opened->texts[0]);
    auto lookup = veltatransfer::directory_lookup_keys(dir.ctx, dir.config, address);
    auto found = co_await std::move(lookup);
    if (!found.ok()) co_return answer_error(call.resolver, found.failure().error());
    // Nothing of the reply reaches the front end before every bundle passed.
    auto job = [found = std::move(found).value(), address = std::move(address)]() mutable -> Result<LookupResult> {
        // One failing bundle turns the whole lookup into an error; the good ones are not answered
        // separately. The closure is mutable so that the reply can then be moved out instead of
        // copied.
        VELTA_TRY(veltatransfer::check_lookup_bundles(found, address));
        return std::move(found);
    };
    auto checking = storage::run_blocking_job(app.blocking(), std::move(job));
    auto checked = co_await std::move(checking);
    answer(call.resolver, checked);
}

Task<void> get_account_key(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_directory_command(app, call);
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    const DirectoryCall& dir = opened->dir;
    // The account is fetched first, so if the directory refuses or cannot be reached, the local
    // identities are not loaded at all.
    auto fetch = veltatransfer::directory_fetch_account(dir.ctx, dir.config);
    auto account = co_await std::move(fetch);
    if (!account.ok()) co_return answer_error(call.resolver, account.failure().error());
    auto job = [db = dir.db, account = std::move(account).value()]() -> Result<AccountKeyStatus> {
        // Having no local identities is not an error at this point; the empty list goes on to
        // resolve_account_key, which settles the status from both sides.
        VELTA_ASSIGN_OR_RETURN(auto identities, transfer::load_vltr_identities(*db));
        return transfer::resolve_account_key(identities, account);
    };
    auto resolving = storage::run_blocking_job(app.blocking(), std::move(job));
    auto status = co_await std::move(resolving);
    answer(call.resolver, status);
}

}  // namespace velta::commands
