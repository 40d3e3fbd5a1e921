/*
 * Finds which local identity holds the directory account's key and derives the sync keys from its
 * seeds. find_account_key_holders asks the directory first, then loads and compares the identities
 * on the pool; derive_account_sync_keys turns its answer into keys or a reason worded for the
 * user. The derivation has no random input, so the seed order and the labels must stay the same on
 * all devices.
 */
#include "sync/run/sync_keys.h"

#include <algorithm>
#include <array>

#include "core/base64.h"
#include "core/sha256_hex.h"
#include "core/ui_language.h"
#include "veltatransfer/directory/account_view.h"
#include "veltatransfer/identity/identity_store.h"
#include "veltatransfer/pqc/symmetric.h"

namespace velta::sync {

namespace {

std::span<const std::uint8_t> label_bytes(std::string_view label) {
    return {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()};
}

// Both sync keys come from one extracted secret; the label alone makes them differ.
transfer::SecretArray<32> expand_sync_key(const SecretBytes& prk, std::string_view info) {
    auto out = transfer::hkdf_sha256_expand(prk.bytes(), {label_bytes(info)}, 32);
    // 32 bytes are always within HKDF's limit.
    return transfer::SecretArray<32>(std::span<const std::uint8_t, 32>(out->bytes().data(), 32));
}

}  // namespace

std::string no_account_key_text() {
    return std::string(localized(
        "le compte n'a pas encore de clé VeltaTransfert : créez-la dans Réglages › VeltaTransfert",
        "the account has no VeltaTransfert key yet: create it in Settings › VeltaTransfert",
        "Das Konto hat noch keinen VeltaTransfert-Schlüssel: Erstellen Sie ihn unter Einstellungen › VeltaTransfert"));
}

std::string key_not_here_text() {
    return std::string(localized("la clé du compte n'est pas sur cet appareil : recevez-la depuis un autre appareil",
                                 "the account key is not on this device: receive it from another device",
                                 "Der Kontoschlüssel ist nicht auf diesem Gerät: Empfangen Sie ihn von einem anderen Gerät"));
}

// The seeds sit at offsets 0, 32, 96 and 128, the ML-KEM one taking 64 bytes. Another order would
// give other keys, and items sealed before could not be opened.
SyncKeys derive_sync_keys(const transfer::VltrIdentity& identity) {
    // The four seeds in their stored order: 160 bytes.
    transfer::SecretArray<160> ikm;
    std::copy_n(identity.x25519_secret.data(), 32, ikm.data());
    std::copy_n(identity.mlkem_seed.data(), 64, ikm.data() + 32);
    std::copy_n(identity.ed25519_seed.data(), 32, ikm.data() + 96);
    std::copy_n(identity.mldsa_seed.data(), 32, ikm.data() + 128);
    const SecretBytes prk = transfer::hkdf_sha256_extract(std::nullopt, ikm.span());
    SyncKeys keys;
    // The label is an input of the derivation, not a display text: changing one letter changes the
    // key.
    keys.encryption_key = expand_sync_key(prk, "corvane-sync-v1/chiffrement");
    keys.identifier_key = expand_sync_key(prk, "corvane-sync-v1/identifiants");
    // The id is a digest of the encryption key, so it can stand in clear in each sealed text and
    // still show which key sealed it.
    const auto digest = transfer::sha256_digest(keys.encryption_key.span());
    keys.key_id = lower_hex(std::span<const unsigned char>(digest.data(), 8));
    return keys;
}

// Compares base64 text with base64 text and stops at the first match. The pointer leads into
// `identities` and is valid only while that vector is unchanged.
const transfer::VltrIdentity* identity_holding_account_key(const std::vector<transfer::VltrIdentity>& identities,
                                                           std::string_view account_key) {
    for (const auto& identity : identities)
        if (base64_encode(identity.ed25519_public) == account_key) return &identity;
    return nullptr;
}

Task<Result<std::optional<AccountKeyHolders>>> find_account_key_holders(std::shared_ptr<storage::Db> db,
                                                                        BlockingExecutor pool,
                                                                        veltatransfer::DirectoryContext ctx,
                                                                        veltatransfer::DirectoryConfig config) {
    using Out = std::optional<AccountKeyHolders>;
    auto fetching = veltatransfer::directory_fetch_account(std::move(ctx), std::move(config));
    auto view = co_await std::move(fetching);
    if (!view.ok()) co_return view.failure().error();
    // An account without a key ends here, before the costly load of the local identities.
    if (!view->key) co_return Out();
    auto reading = run_blocking(std::move(pool), [db, account_key = view->key->ed25519]() -> Result<AccountKeyHolders> {
        VELTA_ASSIGN_OR_RETURN(auto identities, transfer::load_vltr_identities(*db));
        // The identities are moved into the result before the search, so the pointer found and the
        // base it is subtracted from belong to the same array. The holder is kept as an index, 2
        // for the third identity, because an index stays right when the result is moved or copied.
        AccountKeyHolders found{std::move(identities), std::nullopt};
        if (const auto* holder = identity_holding_account_key(found.identities, account_key))
            found.holder = static_cast<std::size_t>(holder - found.identities.data());
        return found;
    });
    auto holders = co_await std::move(reading);
    if (!holders.ok()) co_return holders.error();
    co_return Out(std::move(holders).value());
}

Task<Result<SyncKeysOutcome>> derive_account_sync_keys(std::shared_ptr<storage::Db> db, BlockingExecutor pool,
                                                       veltatransfer::DirectoryContext ctx,
                                                       veltatransfer::DirectoryConfig config) {
    auto finding = find_account_key_holders(std::move(db), std::move(pool), std::move(ctx), std::move(config));
    auto found = co_await std::move(finding);
    if (!found.ok()) co_return found.error();
    // An empty outer optional means the account has no key; a missing holder, tested next, means
    // the key is on another device. Each has its own text.
    if (!*found) co_return SyncKeysOutcome(SyncUnavailable{no_account_key_text()});
    const AccountKeyHolders& holders = **found;
    if (!holders.holder) co_return SyncKeysOutcome(SyncUnavailable{key_not_here_text()});
    co_return SyncKeysOutcome(derive_sync_keys(holders.identities[*holders.holder]));
}

}  // namespace velta::sync
