/*
 * Raises a package signer's trust from "tofu" to "directory" when the directory confirms the
 * address with both keys. The two command entry points first open a directory call, then hand its
 * context and configuration to upgrade_sender_trust together with the confirmed senders kept in
 * the app state. Every failure on the way ends in a plain co_return that leaves the info as it
 * was.
 */
#include "commands/veltatransfer/sender_check.h"

#include "api/google_account.h"
#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/veltatransfer/directory_call.h"
#include "core/with_timeout.h"
#include "storage/blocking_job.h"
#include "text/unicode_text.h"
#include "veltatransfer/directory/verification.h"

namespace velta::commands {

Task<void> upgrade_sender_trust(veltatransfer::DirectoryContext ctx, veltatransfer::DirectoryConfig config,
                                veltatransfer::VerifiedSenders& confirmed, TransferPackageInfo& info) {
    if (!info.signature) co_return;
    PackageSigner& signer = *info.signature;
    // An invalid signature, or a trust other than "tofu", is left as it stands; the three
    // optionals must be set before they are dereferenced below.
    if (!signer.valid || signer.trust != "tofu" || !signer.signer_uid || !signer.ed25519_public ||
        !signer.ml_dsa_public)
        co_return;
    veltatransfer::VerifiedSender sender{config.directory_base_url(),
                          mail::unicode_lower(mail::trim_unicode_space(*signer.signer_uid)), *signer.ed25519_public,
                          *signer.ml_dsa_public};
    if (confirmed.contains(sender)) {
        signer.trust = "directory";
        co_return;
    }
    Clock& clock = *ctx.clock;
    auto asking = veltatransfer::directory_verify_sender(ctx, config, sender.address, sender.ed25519, sender.mldsa65);
    auto limited = with_timeout(clock, kSenderCheckLimit, std::move(asking));
    auto answered = co_await std::move(limited);
    // Three layers must hold: an answer within the limit, no error in it, and a true value. Only
    // that is remembered, so a timeout or a "no" is asked again next time.
    if (!answered || !answered->ok() || !answered->value()) co_return;
    confirmed.add(std::move(sender));
    signer.trust = "directory";
}

Task<void> verify_package_sender(app::AppHandle& app, app::AppState& state, TransferPackageInfo& info) {
    auto opening = open_directory_call(app, state);
    auto opened = co_await std::move(opening);
    if (!opened.ok()) co_return;
    DirectoryCall dir = std::move(opened).value();
    auto upgrading = upgrade_sender_trust(dir.ctx, std::move(dir.config), state.verified_senders(), info);
    co_await std::move(upgrading);
}

Task<void> transfer_open_common(app::AppHandle& app, app::AppState& state, std::string account_id,
                                TransferPackageInfo& info) {
    auto opening = open_directory_call(app, state);
    auto opened = co_await std::move(opening);
    if (!opened.ok()) co_return;
    DirectoryCall dir = std::move(opened).value();
    // The job owns its copies of the database handle and the account id rather than referring to
    // this coroutine's locals.
    auto rule = [db = dir.db, account_id = std::move(account_id)]() -> Result<bool> {
        return api::is_google_account(*db, account_id);
    };
    auto asking = storage::run_blocking_job(app.blocking(), std::move(rule));
    auto google = co_await std::move(asking);
    if (!google.ok() || *google) co_return;
    auto upgrading = upgrade_sender_trust(dir.ctx, std::move(dir.config), state.verified_senders(), info);
    co_await std::move(upgrading);
}

}  // namespace velta::commands
