#include "commands/veltatransfer/key_transfer_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "commands/args.h"
#include "commands/database_command.h"
#include "commands/responses.h"
#include "commands/veltatransfer/directory_call.h"
#include "core/base64.h"
#include "core/ui_language.h"
#include "storage/blocking_job.h"
#include "veltatransfer/directory/pairing_calls.h"
#include "veltatransfer/directory/pending_pairings.h"
#include "veltatransfer/identity/identity_helpers.h"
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
    if (typed.empty()) return nullptr;
    for (const auto& p : pending) {
        auto code = transfer::pairing_code_from_b64(p.eph_pub);
        if (!code.ok()) continue;
        std::string normalized;
        transfer::normalize_pairing_code(*code, normalized);
        if (normalized == typed) return &p;
    }
    return nullptr;
}

}  // namespace

Task<void> start_key_transfer(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto opening = open_directory_or_answer(app, *state, call);
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    DirectoryCall dir = std::move(*opened);
    transfer::KemKeyPair keys = transfer::pqc_generate_kem_keys();
    KeyTransferStart start;
    start.code = transfer::pairing_code(keys.public_keys.x25519, keys.public_keys.mlkem768);
    EphPub eph{base64_encode(keys.public_keys.x25519), base64_encode(keys.public_keys.mlkem768)};
    auto registering = veltatransfer::directory_start_pairing(dir.ctx, dir.config, std::move(eph));
    auto id = co_await std::move(registering);
    // Kept only once the directory knows the pairing; a failure drops (wipes) them.
    if (!id.ok()) co_return answer_error(call.resolver, id.failure().error());
    start.pairing_id = std::move(id).value();
    state->key_transfer_secrets().insert(start.pairing_id, transfer::PairingSecrets::of(keys));
    answer_value(call.resolver, start);
}

Task<void> list_pending_transfers(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto opening = open_directory_or_answer(app, *state, call);
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    DirectoryCall dir = std::move(*opened);
    auto listing = veltatransfer::directory_pending_pairings(dir.ctx, dir.config);
    auto pending = co_await std::move(listing);
    if (!pending.ok()) co_return answer_error(call.resolver, pending.failure().error());
    std::vector<PendingTransfer> out;
    out.reserve(pending->size());
    for (const auto& p : *pending) {
        auto code = transfer::pairing_code_from_b64(p.eph_pub);
        if (!code.ok()) co_return answer_error(call.resolver, code.error());
        out.push_back({p.pairing_id, std::move(code).value(), p.created_at});
    }
    answer_value(call.resolver, out);
}

Task<void> send_key_transfer(app::AppHandle& app, platform::Invocation& call) {
    app::AppState* state = require_state(app, call);
    if (!state) co_return;
    auto code = read_arg_or_answer<std::string>(call, "code");
    if (!code) co_return;
    auto fingerprint = read_arg_or_answer<std::string>(call, "fingerprint");
    if (!fingerprint) co_return;
    auto opening = open_directory_or_answer(app, *state, call);
    auto opened = co_await std::move(opening);
    if (!opened) co_return;
    DirectoryCall dir = std::move(*opened);
    auto job = [db = dir.db, fingerprint = std::move(*fingerprint)]() -> Result<transfer::VltrIdentity> {
        return transfer::find_vltr_identity(*db, fingerprint);
    };
    auto finding = storage::run_blocking_job(app.blocking(), std::move(job));
    auto identity = co_await std::move(finding);
    if (!identity.ok()) co_return answer_error(call.resolver, identity.error());
    std::string typed;
    transfer::normalize_pairing_code(*code, typed);

    auto listing = veltatransfer::directory_pending_pairings(dir.ctx, dir.config);
    auto pending = co_await std::move(listing);
    if (!pending.ok()) co_return answer_error(call.resolver, pending.failure().error());
    // Sealed only to the pairing whose code the user read off the receiving
    // screen: a key put in its place on the way shows another code.
    const PendingPairing* chosen = pairing_with_code(*pending, typed);
    if (!chosen) co_return answer_error(call.resolver, code_not_found());
    auto envelope = transfer::seal_key_transfer(*identity, chosen->eph_pub);
    if (!envelope.ok()) co_return answer_error(call.resolver, envelope.error());
    auto delivering = veltatransfer::directory_deliver_pairing(dir.ctx, dir.config, chosen->pairing_id,
                                                               std::move(envelope).value());
    auto delivered = co_await std::move(delivering);
    answer(call.resolver, std::move(delivered).to_result());
}

}  // namespace velta::commands
