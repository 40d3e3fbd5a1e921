/*
 * Sets up the account key in a fixed order: fetch the account, choose or generate the identity and
 * store it for each verified address, publish what the directory lacks, then reset sync if a
 * replacement was asked for. The account is fetched again at the end, so the answered status
 * reflects what was published. Database steps run as blocking jobs between the awaited directory
 * calls. Errors up to publication end the command, while those of the sync reset are only logged.
 */
#include "commands/veltatransfer/account_key_commands.h"

#include <set>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "commands/veltatransfer/directory_call.h"
#include "core/log.h"
#include "core/ui_language.h"
#include "storage/blocking_job.h"
#include "sync/sync_notify.h"
#include "sync_service/sync_reset.h"
#include "veltatransfer/bundle/public_bundle.h"
#include "veltatransfer/directory/account_view.h"
#include "veltatransfer/directory/key_calls.h"
#include "veltatransfer/identity/account_identity.h"
#include "veltatransfer/identity/account_key.h"
#include "veltatransfer/identity/identity_helpers.h"
#include "veltatransfer/identity/identity_store.h"

namespace velta::commands {

namespace {

constexpr std::string_view kAccountKeyLog = "velta_mails_lib::commands::sync";

std::vector<std::string> verified_addresses(const AccountView& account) {
    std::vector<std::string> out;
    for (const auto& a : account.addresses)
        if (a.verified) out.push_back(a.email);
    return out;
}

struct ChosenKey {
    std::vector<transfer::VltrIdentity> per_address;  // stored, one per verified address
    std::set<std::string, std::less<>> skip;          // already published with this key
};

// Picks the identity in one of three ways. If the account has a key held here and no replacement
// is asked for, that identity is reused. If the key exists but is not held here, the call is
// refused, since generating another would amount to a replacement. In all other cases, meaning no
// account key yet or replace set, a new identity is generated. Nothing is stored before the
// verified addresses and the choice are settled.
Result<ChosenKey> choose_and_store(storage::Db& db, const Clock& clock, const AccountView& account, bool replace) {
    VELTA_ASSIGN_OR_RETURN(auto identities, transfer::load_vltr_identities(db));
    const auto verified = verified_addresses(account);
    if (verified.empty())
        return AppError::invalid(std::string(localized("vérifiez d'abord une adresse du compte",
                                                       "verify an account address first",
                                                       "Bestätigen Sie zuerst eine Adresse des Kontos")));
    // Points into identities, so that vector must stay alive and unchanged while holder is used.
    const transfer::VltrIdentity* holder = transfer::find_identity_by_account_key(identities, account);
    std::optional<transfer::VltrIdentity> chosen;
    if (holder && account.key && !replace) {
        chosen = transfer::identity_from_account_seeds(*holder, holder->email);
    } else if (!holder && account.key && !replace) {
        return AppError::invalid(std::string(
            localized("la clé du compte est sur un autre appareil : recevez-la depuis celui-ci, ou remplacez-la",
                      "the account key is on another device: receive it from that device, or replace it",
                      "Der Kontoschlüssel befindet sich auf einem anderen Gerät: Empfangen Sie ihn von diesem Gerät "
                      "oder ersetzen Sie ihn")));
    } else {
        // The first verified address only names the generated identity; the store call below
        // covers every verified address.
        chosen = transfer::VltrIdentity::generate(verified.front(), clock);
    }
    ChosenKey out;
    // For example, with a key published for a@ and both a@ and b@ verified, skip holds a@ and only
    // b@ gets published. On a replacement skip stays empty, because the addresses already
    // published carry the old key and must all be published again.
    if (account.key && !replace)
        for (const auto& e : account.key->emails) out.skip.insert(veltatransfer::lookup_address(e));
    VELTA_ASSIGN_OR_RETURN(out.per_address, transfer::store_transferred_identities(db, *chosen, verified));
    return out;
}

}  // namespace

Task<void> setup_account_key(app::AppHandle& app, platform::Invocation& call) {
    std::optional<bool> replace;
    auto opening = open_directory_command(app, call, {.then = [&] {
                                              replace = read_arg_or_answer<bool>(call, "replace");
                                              return replace.has_value();
                                          }});
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    const DirectoryCall& dir = opened->dir;
    auto fetching = veltatransfer::directory_fetch_account(dir.ctx, dir.config);
    auto account = co_await std::move(fetching);
    if (!account.ok()) co_return answer_error(call.resolver, account.failure().error());

    // The job runs on another thread of control, so it owns copies of the account and the flag;
    // the clock is passed as a pointer and must outlive the job.
    auto job = [db = dir.db, clock = &app.clock(), account = *account, replace = *replace]() -> Result<ChosenKey> {
        return choose_and_store(*db, *clock, account, replace);
    };
    auto storing = storage::run_blocking_job(app.blocking(), std::move(job));
    auto chosen = co_await std::move(storing);
    // Storing comes before any publication, so the directory never receives a key whose identity
    // failed to be saved on this device.
    if (!chosen.ok()) co_return answer_error(call.resolver, chosen.error());

    // With three addresses and replace set, the calls carry true, false, false. Sending true again
    // would ask for another replacement in the middle of publishing the same key. The flag drops
    // only after a successful call, and skipped addresses do not use it up.
    bool replacing = *replace;  // only the first publication replaces
    for (const auto& identity : chosen->per_address) {
        if (chosen->skip.contains(identity.email)) continue;
        auto publishing = veltatransfer::directory_publish_account_key(dir.ctx, dir.config,
                                                                       transfer::vltr_public_bundle(identity), replacing);
        auto published = co_await std::move(publishing);
        if (!published.ok()) co_return answer_error(call.resolver, published.failure().error());
        replacing = false;
    }

    // Tests what the caller asked for, not whether an older key existed, so a first setup with
    // replace set goes through the reset too.
    if (*replace) {
        auto warn = [](const std::string& text) {
            log::warn(kAccountKeyLog, "réinitialisation de la synchro après remplacement de clé : {}", text);
        };
        // Marked first: should the service not confirm, the next sync run
        // empties its store before it pushes anything.
        auto mark = [db = dir.db]() { return sync::mark_sync_reset_pending(*db); };
        auto marking = storage::run_blocking_job(app.blocking(), std::move(mark));
        auto marked = co_await std::move(marking);
        // A failed mark is logged and the reset is still requested, as the service may well
        // confirm it right away.
        if (!marked.ok()) warn(marked.error().text());
        auto resetting = sync::sync_reset_request(dir.ctx, dir.config);
        auto reset = co_await std::move(resetting);
        if (!reset.ok()) {
            warn(reset.failure().message);
        } else {
            // The local side is finished only after the service has confirmed; on a refusal this
            // step is left out, so a mark that was stored stays pending for the next run.
            auto finish = [db = dir.db]() { return sync::finish_sync_reset(*db); };
            auto finishing = storage::run_blocking_job(app.blocking(), std::move(finish));
            auto finished = co_await std::move(finishing);
            if (finished.ok()) {
                // The sync task is woken only when both sides are reset, so this wake-up cannot
                // start a run on a half-finished one.
                sync::notify_sync_task();
            } else {
                warn(finished.error().text());
            }
        }
    }

    auto refetching = veltatransfer::directory_fetch_account(dir.ctx, dir.config);
    auto after = co_await std::move(refetching);
    if (!after.ok()) co_return answer_error(call.resolver, after.failure().error());
    // Identities are loaded afresh, because the store step above may have changed them since they
    // were first read.
    auto report = [db = dir.db, account = std::move(after).value()]() -> Result<AccountKeyStatus> {
        VELTA_ASSIGN_OR_RETURN(auto identities, transfer::load_vltr_identities(*db));
        return transfer::resolve_account_key(identities, account);
    };
    auto resolving = storage::run_blocking_job(app.blocking(), std::move(report));
    auto status = co_await std::move(resolving);
    answer(call.resolver, status);
}

}  // namespace velta::commands
