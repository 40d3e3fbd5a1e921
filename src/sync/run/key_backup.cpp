/*
 * Gathers the device's transfer identities into one JSON payload and seals it under a password,
 * bound to the stored directory account id. build_key_backup goes from the cheapest check to the
 * dearest: the local setting, the session token, the directory request, then the sealing. An empty
 * optional means there is nothing to back up, while a failed step comes back as an error.
 */
#include "sync/run/key_backup.h"

#include <openssl/crypto.h>

#include "core/secret_bytes.h"
#include "core/ui_language.h"
#include "json/convert.h"
#include "json/writer.h"
#include "records/keys.h"
#include "storage/db/settings.h"
#include "sync/run/sync_keys.h"
#include "veltatransfer/envelope/key_envelope_jobs.h"
#include "veltatransfer/identity/identity_import.h"
#include "veltatransfer/directory/account_view.h"
#include "veltatransfer/identity/identity_store.h"

namespace velta::sync {

namespace {

// The payload written straight into a buffer that is wiped, never through
// a generic value that would keep copies of the seeds.
SecretBytes backup_payload_bytes(const std::vector<transfer::VltrIdentity>& identities) {
    // Room is counted at 1024 bytes an identity plus 64 for the wrapper, so three identities
    // reserve 3136 bytes. A field added to the seeds' JSON must still fit in that share.
    std::string text;
    // Reserved once: a reallocation would leave an unwiped copy behind.
    text.reserve(identities.size() * 1024 + 64);
    {
        json::Writer w(text);
        w.begin_object();
        w.key("identities");
        w.begin_array();
        for (const auto& identity : identities) {
            // The seeds are wiped as soon as they are written, so this loose copy exists for one
            // identity at a time.
            IdentitySeeds seeds = identity.to_seeds();
            json::write(w, seeds);
            transfer::wipe_identity_seeds(seeds);
        }
        w.end_array();
        w.end_object();
    }
    SecretBytes bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    OPENSSL_cleanse(text.data(), text.size());
    return bytes;
}

}  // namespace

AppError key_not_on_device_error() {
    return AppError::invalid(std::string(localized("la clé du compte n'est pas sur cet appareil",
                                                   "the account key is not on this device",
                                                   "Der Kontoschlüssel ist nicht auf diesem Gerät")));
}

Task<Result<std::optional<std::string>>> build_key_backup(std::shared_ptr<storage::Db> db, BlockingExecutor pool,
                                                          veltatransfer::DirectoryContext ctx,
                                                          veltatransfer::DirectoryConfig config, std::string password) {
    using Out = std::optional<std::string>;
    auto reading = run_blocking(pool, [db] { return storage::db_get_setting(*db, kDirectoryAccountIdSetting); });
    auto account_id = co_await std::move(reading);
    if (!account_id.ok()) co_return account_id.error();
    if (!*account_id || (*account_id)->empty()) co_return Out();
    if (!config.session_token) co_return Out();
    // The database and pool are copied here because the pool is needed again for the sealing; the
    // context and config are not, so they are moved.
    auto finding = find_account_key_holders(db, pool, std::move(ctx), std::move(config));
    auto found = co_await std::move(finding);
    // An unreachable directory is its own failure, not a missing key.
    if (!found.ok()) co_return found.error();
    // Two cases end here: the account has no key at all, or no local identity holds it.
    if (!*found || !(*found)->holder) co_return Out();
    // The holder only decides whether a backup is made; the payload takes all the identities.
    SecretBytes payload = backup_payload_bytes((*found)->identities);
    auto sealing = transfer::key_envelope_seal_job(std::move(pool), std::move(payload), std::move(password),
                                                   std::move(**account_id));
    auto sealed = co_await std::move(sealing);
    if (!sealed.ok()) co_return sealed.error();
    co_return Out(std::move(sealed).value());
}

}  // namespace velta::sync
