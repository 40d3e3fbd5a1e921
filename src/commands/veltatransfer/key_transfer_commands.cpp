/*
 * Moves one identity between two devices through the directory. The receiving side generates a key
 * pair, registers the public half and keeps the private half in the app state under the pairing
 * id. The sending side matches the code the user typed against the codes computed from the waiting
 * public keys, then seals the identity to the matching one. Polling on the receiving side uses the
 * same pairing id to find the kept secrets, open the envelope and store the identity. Start must
 * therefore have run on the polling device, in the same app state.
 */
#include "commands/veltatransfer/key_transfer_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "commands/veltatransfer/directory_call.h"
#include "core/base64.h"
#include "veltatransfer/identity/identity_store.h"

#include <algorithm>
#include "core/ui_language.h"
#include "storage/blocking_job.h"
#include "veltatransfer/directory/account_view.h"
#include "veltatransfer/directory/pairing_calls.h"
#include "veltatransfer/directory/pending_pairings.h"
#include "veltatransfer/identity/account_key.h"
#include "veltatransfer/identity/identity_helpers.h"
#include "storage/db/vltr_identities.h"
#include "veltatransfer/pairing/key_transfer.h"
#include "veltatransfer/pairing/pairing_code.h"
#include "veltatransfer/pairing/pairing_secrets.h"

namespace velta::commands {

namespace {

AppError code_not_found() {
    return AppError::invalid(std::string(localized("code d'appairage introuvable ou expiré",
                                                   "pairing code not found or expired",
                                                   "Kopplungscode nicht gefunden oder abgelaufen")));
}

// The first pairing, in the directory's order, whose code matches; pairings
// whose keys do not decode cannot be the one on the user's screen.
const PendingPairing* pairing_with_code(const std::vector<PendingPairing>& pending, const std::string& typed) {
    // An input that normalises to nothing matches no pairing, whatever the codes in the list are.
    if (typed.empty()) return nullptr;
    for (const auto& p : pending) {
        auto code = transfer::pairing_code_from_b64(p.eph_pub);
        if (!code.ok()) continue;
        std::string normalized;
        // The computed code goes through the same normaliser as the typed one in
        // send_key_transfer, so the comparison is between two strings of the same form.
        // Normalising only one side would make equal codes differ.
        transfer::normalize_pairing_code(*code, normalized);
        // The result points into the caller's vector, so that vector must stay alive and unchanged
        // while the pointer is used.
        if (normalized == typed) return &p;
    }
    return nullptr;
}

}  // namespace

Task<void> start_key_transfer(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_directory_command(app, call);
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    app::AppState* state = opened->state;
    const DirectoryCall& dir = opened->dir;
    transfer::KemKeyPair keys = transfer::pqc_generate_kem_keys();
    KeyTransferStart start;
    // The code is computed from the public keys alone. The other device can therefore compute it
    // from the registered key without the code itself being sent through the directory.
    start.code = transfer::pairing_code(keys.public_keys.x25519, keys.public_keys.mlkem768);
    EphPub eph{base64_encode(keys.public_keys.x25519), base64_encode(keys.public_keys.mlkem768)};
    auto registering = veltatransfer::directory_start_pairing(dir.ctx, dir.config, std::move(eph));
    auto id = co_await std::move(registering);
    // Kept only once the directory knows the pairing; a failure drops (wipes) them.
    if (!id.ok()) co_return answer_error(call.resolver, id.failure().error());
    start.pairing_id = std::move(id).value();
    // The id is the only link between this command and poll_key_transfer, which takes the secrets
    // out under the same key.
    state->key_transfer_secrets().insert(start.pairing_id, transfer::PairingSecrets::of(keys));
    answer_value(call.resolver, start);
}

Task<void> list_pending_transfers(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_directory_command(app, call);
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    const DirectoryCall& dir = opened->dir;
    auto listing = veltatransfer::directory_pending_pairings(dir.ctx, dir.config);
    auto pending = co_await std::move(listing);
    if (!pending.ok()) co_return answer_error(call.resolver, pending.failure().error());
    std::vector<PendingTransfer> out;
    out.reserve(pending->size());
    for (const auto& p : *pending) {
        auto code = transfer::pairing_code_from_b64(p.eph_pub);
        // One key that does not decode ends the listing with an error, whereas pairing_with_code
        // passes over such an entry and goes on.
        if (!code.ok()) co_return answer_error(call.resolver, code.error());
        // The code is moved out of its result, while the id and the time are copied because the
        // loop sees the pairings as const.
        out.push_back({p.pairing_id, std::move(code).value(), p.created_at});
    }
    answer_value(call.resolver, out);
}

Task<void> send_key_transfer(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_directory_command(app, call, {.texts = {"code", "fingerprint"}});
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    const DirectoryCall& dir = opened->dir;
    const std::string& code = opened->texts[0];
    // The job owns its database handle and the fingerprint, since it runs on the blocking pool.
    // Only texts[1] is moved out; texts[0] is still read through the code reference below.
    auto job = [db = dir.db, fingerprint = std::move(opened->texts[1])]() -> Result<transfer::VltrIdentity> {
        return transfer::find_vltr_identity(*db, fingerprint);
    };
    auto finding = storage::run_blocking_job(app.blocking(), std::move(job));
    auto identity = co_await std::move(finding);
    // The identity is looked up before the directory is asked, so an unknown fingerprint ends the
    // command without a request for the pairings.
    if (!identity.ok()) co_return answer_error(call.resolver, identity.error());
    std::string typed;
    transfer::normalize_pairing_code(code, typed);

    auto listing = veltatransfer::directory_pending_pairings(dir.ctx, dir.config);
    auto pending = co_await std::move(listing);
    // The list is fetched anew for each send, so the match is made against the pairings waiting
    // now and not against those shown earlier.
    if (!pending.ok()) co_return answer_error(call.resolver, pending.failure().error());
    // Sealed only to the pairing whose code the user read off the receiving
    // screen: a key put in its place on the way shows another code.
    const PendingPairing* chosen = pairing_with_code(*pending, typed);
    if (!chosen) co_return answer_error(call.resolver, code_not_found());
    // The chosen pairing still lies inside pending, which lives in this coroutine's frame until
    // the delivery below is done.
    auto envelope = transfer::seal_key_transfer(*identity, chosen->eph_pub);
    if (!envelope.ok()) co_return answer_error(call.resolver, envelope.error());
    auto delivering = veltatransfer::directory_deliver_pairing(dir.ctx, dir.config, chosen->pairing_id,
                                                               std::move(envelope).value());
    auto delivered = co_await std::move(delivering);
    answer(call.resolver, std::move(delivered).to_result());
}

Task<void> poll_key_transfer(app::AppHandle& app, platform::Invocation& call) {
    auto opening = open_directory_command(app, call, {.texts = {"pairingId"}});
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    app::AppState* state = opened->state;
    const DirectoryCall& dir = opened->dir;
    const std::string& pairing_id = opened->texts[0];
    auto polling = veltatransfer::directory_poll_pairing(dir.ctx, dir.config, pairing_id);
    auto pairing = co_await std::move(polling);
    if (!pairing.ok()) co_return answer_error(call.resolver, pairing.failure().error());
    // An unsealed pairing is a normal state and not an error: null is answered, and the kept
    // secrets are not touched, so the next poll can go on.
    if (!pairing->sealed) co_return answer_null(call.resolver);
    auto fetching = veltatransfer::directory_fetch_account(dir.ctx, dir.config);
    auto account = co_await std::move(fetching);
    // The account is fetched before the secrets are taken. A failed request therefore leaves them
    // in the store, and the poll can be repeated.
    if (!account.ok()) co_return answer_error(call.resolver, account.failure().error());

    // Taking removes the entry, so from here on this coroutine holds the secrets, and the failure
    // path below has to put them back itself.
    auto secrets = state->key_transfer_secrets().take(pairing_id);
    if (!secrets)
        co_return answer_error(call.resolver,
                               AppError::invalid(std::string(localized(
                                   "appairage inconnu sur cet appareil (relancez le transfert)",
                                   "unknown pairing on this device (restart the transfer)",
                                   "Unbekannte Kopplung auf diesem Gerät (starten Sie die Übertragung neu)"))));
    // The lambda gives VELTA_ASSIGN_OR_RETURN a function to return from, as a plain return is not
    // allowed in a coroutine. A failure to rebuild the keys and a failure to open the envelope
    // thus arrive in the same result.
    auto identity = [&]() -> Result<transfer::VltrIdentity> {
        VELTA_ASSIGN_OR_RETURN(auto keys, secrets->key_pair());
        return transfer::open_key_transfer(*pairing->sealed, keys);
    }();
    if (!identity.ok()) {
        // Kept for the next poll: the envelope may be fixed or re-sent.
        state->key_transfer_secrets().insert(pairing_id, std::move(*secrets));
        co_return answer_error(call.resolver, identity.error());
    }
    // The envelope is open and the secrets are no longer needed, so they are dropped before the
    // database work begins.
    secrets.reset();
    // Only a key the account knows is stored: a stranger's key in the
    // envelope would otherwise become one of this user's identities.
    auto holds_account_key = transfer::identity_account_key_status(*account, *identity);
    // An error from the status check ends the command before anything is stored. Its value, true
    // or false, only chooses between the two ways of storing in the job.
    if (!holds_account_key.ok()) co_return answer_error(call.resolver, holds_account_key.error());

    // The status was computed first because this capture moves the identity away; the outer
    // identity must not be read after this line.
    auto job = [db = dir.db, account = *account, identity = std::move(identity).value(),
                account_key = *holds_account_key]() -> Result<VltrIdentityView> {
        if (account_key) {
            std::vector<std::string> addresses;
            for (const auto& a : account.addresses)
                if (a.verified) addresses.push_back(a.email);
            // The identity's own address is added even when the account does not list it as
            // verified. With verified addresses A and B, an identity for C gives A, B, C, while
            // one for B leaves A, B. The comparison is exact, so a difference in case counts as
            // another address.
            if (std::find(addresses.begin(), addresses.end(), identity.email) == addresses.end())
                addresses.push_back(identity.email);
            VELTA_TRY(transfer::store_transferred_identities(*db, identity, addresses));
        } else {
            storage::VltrIdentityRow row = transfer::vltr_identity_key_record(identity);
            // The outcome is held in a variable so that the row is wiped on success and on failure
            // alike. With VELTA_TRY around the save itself, a failed save would return before the
            // wipe.
            auto saved = storage::db_save_vltr_identity(*db, row);
            transfer::wipe_identity_row(row);
            VELTA_TRY(saved);
        }
        return transfer::vltr_identity_view(identity);
    };
    auto storing = storage::run_blocking_job(app.blocking(), std::move(job));
    auto view = co_await std::move(storing);
    if (!view.ok()) co_return answer_error(call.resolver, view.error());
    // The pairing is forgotten only after the identity is stored. The outcome is not examined: the
    // key has already arrived, so a failed request here does not change the answer.
    auto forgetting = veltatransfer::directory_forget_pairing(dir.ctx, dir.config, pairing_id);
    co_await std::move(forgetting);
    answer_value(call.resolver, *view);
}

}  // namespace velta::commands
