/*
 * Gathers a device's accounts, secrets, signatures, identities and preferences into one bundle,
 * and writes such a bundle on another device. Building reads the database and the credential
 * store. Applying runs check_device_bundle first, prepares the values that can fail or need
 * converting, and only then lets the accounts' owner write, with the remaining settings written in
 * a callback on the same connection. A built bundle holds readable passwords, tokens and seeds, so
 * whoever holds it calls wipe_device_bundle when done.
 */
#include "sync_service/link/device_bundle.h"

#include <fmt/format.h>
#include <set>
#include <vector>

#include "accounts/account_arrivals.h"
#include "accounts/account_id_check.h"
#include "accounts/account_passwords.h"
#include "api/api_settings.h"
#include "core/ui_language.h"
#include "json/parse.h"
#include "json/writer.h"
#include "oauth/token_store.h"
#include "prefs/prefs_store.h"
#include "storage/db/accounts.h"
#include "storage/db/settings.h"
#include "storage/db/signatures.h"
#include "storage/db/vltr_identities.h"
#include "veltatransfer/directory/directory_config.h"
#include "veltatransfer/identity/identity.h"
#include "veltatransfer/identity/identity_helpers.h"
#include "veltatransfer/identity/identity_import.h"
#include "veltatransfer/identity/identity_store.h"
#include "core/wipe_secret.h"

namespace velta::sync {

namespace {

AppError bundle_content_error(std::string_view detail) {
    // The text is chosen by language at run time, so fmt cannot check it while compiling. A
    // translation with more placeholders than arguments would throw.
    return AppError::parse(
        fmt::format(fmt::runtime(localized("contenu de liaison : {}", "link content: {}", "Inhalt der Verknüpfung: {}")),
                    detail));
}

}  // namespace

Result<DeviceBundle> build_device_bundle(storage::Db& db, CredentialStore& store, std::string directory_base_url) {
    DeviceBundle bundle;
    bundle.version = kDeviceBundleVersion;
    bundle.directory_base_url = std::move(directory_base_url);
    // Database errors end the build, unlike an unreadable secret below, which only leaves its
    // field unset.
    VELTA_ASSIGN_OR_RETURN(auto accounts, storage::db_list_accounts(db));
    for (auto& account : accounts) {
        VELTA_ASSIGN_OR_RETURN(auto signatures, storage::db_list_signatures(db, account.id));
        for (auto& s : signatures) bundle.signatures.push_back(std::move(s));
        BundledAccount entry;
        // A secret that cannot be read travels as none: the new device asks for it.
        if (auto password = accounts::read_account_password(db, store, account); password.ok())
            entry.password = std::move(password).value();
        // Google's tokens are bound to this installation's sign-in.
        if (account.provider != "google")
            if (auto tokens = oauth::load_oauth_tokens(store, account.id); tokens.ok())
                entry.oauth = std::move(tokens).value();
        // Moved last, because the password and token lookups above still need the account's id and
        // provider.
        entry.account = std::move(account);
        bundle.accounts.push_back(std::move(entry));
    }
    VELTA_ASSIGN_OR_RETURN(auto identities, transfer::load_vltr_identities(db));
    for (const auto& identity : identities) bundle.identities.push_back(identity.to_seeds());
    VELTA_ASSIGN_OR_RETURN(auto prefs, storage::db_get_setting(db, kPrefsSetting));
    // Preferences that do not parse are left out, and the rest of the bundle still travels.
    if (prefs)
        if (auto value = json::parse(*prefs); value.ok()) bundle.prefs = std::move(value).value();
    return bundle;
}

Result<> check_device_bundle(const DeviceBundle& bundle) {
    // Only an exact match passes, so older and newer versions are refused alike, before the other
    // fields are looked at.
    if (bundle.version != kDeviceBundleVersion) return AppError::invalid(unsupported_bundle_version(bundle.version));
    // Called only for its verdict: the identity it makes is dropped, and the seeds are imported
    // later by apply_device_bundle.
    for (const auto& seeds : bundle.identities) VELTA_TRY(transfer::identity_from_seeds(seeds));
    // Filled by the account loop and read by the signature loop, so the accounts have to be gone
    // through first.
    std::set<std::string, std::less<>> ids;
    for (const auto& entry : bundle.accounts) {
        if (entry.account.id.empty() || entry.account.email.empty())
            return bundle_content_error(localized("compte sans identifiant ou sans adresse",
                                                  "account without an id or an address",
                                                  "Konto ohne Kennung oder Adresse"));
        if (auto refused = accounts::check_account_id(entry.account.id); !refused.ok())
            return bundle_content_error(fmt::format(
                fmt::runtime(localized("compte {} refusé : {}", "account {} refused: {}", "Konto {} abgelehnt: {}")),
                entry.account.id, refused.error().inner()));
        ids.insert(entry.account.id);
    }
    // With accounts "a" and "b", a signature whose account_id is "c" refuses the whole bundle, so
    // none is stored without its account.
    for (const auto& s : bundle.signatures)
        if (!ids.contains(s.account_id))
            return bundle_content_error(fmt::format(
                fmt::runtime(localized("signature {} d'un compte absent", "signature {} of an account not included",
                                       "Signatur {} eines fehlenden Kontos")),
                s.id));
    return ok();
}

Result<BundleImportCounts> apply_device_bundle(storage::Db& db, CredentialStore& store, const DeviceBundle& bundle,
                                               const LinkedSession& session) {
    // Repeated here whatever the caller has checked, since nothing below tests the bundle's
    // contents again before writing.
    VELTA_TRY(check_device_bundle(bundle));
    // Stays unset when the session's base equals the built-in one, trailing slashes aside; the
    // setting is then not written. Only the session's side is stripped, so the built-in base has
    // to come without a trailing slash to match.
    std::optional<std::string> api_base;
    // The built-in base stays implicit, so a later change of it reaches this device too.
    if (veltatransfer::without_trailing_slashes(session.api_base) != session.builtin_api_base) {
        // Done before any write, so a base that cannot be normalised fails the call with nothing
        // to undo.
        VELTA_ASSIGN_OR_RETURN(api_base, api::normalize_service_url(session.api_base, api::ServiceUrl::MailApi));
    }
    std::string prefs_text;
    // Absent or JSON null preferences leave the text empty, and the joining device then keeps the
    // preferences it has.
    if (bundle.prefs && !bundle.prefs->is_null()) prefs_text = json::to_text(*bundle.prefs);

    BundleImportCounts counts;
    // These two are the bundle's sizes, whereas keys is the count import_identities returns and
    // can be lower, as only new fingerprints are imported.
    counts.accounts = static_cast<std::int64_t>(bundle.accounts.size());
    counts.signatures = static_cast<std::int64_t>(bundle.signatures.size());
    // The accounts' owner writes their secrets first and their rows in this
    // transaction, with everything else the bundle brings.
    VELTA_TRY(accounts::apply_bundled_accounts(db, store, bundle.accounts, [&](storage::Connection& c) -> Result<> {
        // VELTA_TRY and VELTA_ASSIGN_OR_RETURN leave only this callback. The error reaches the
        // caller through apply_bundled_accounts, which undoes the writes, so everything here must
        // use the connection c and not db.
        VELTA_ASSIGN_OR_RETURN(counts.keys, transfer::import_identities(c, bundle.identities));
        for (const auto& s : bundle.signatures) VELTA_TRY(storage::db_save_signature(c, s));
        if (!prefs_text.empty()) VELTA_TRY(storage::db_set_setting(c, kPrefsSetting, prefs_text));
        VELTA_TRY(storage::db_set_setting(c, "sync_state", ""));
        // An empty directory address leaves the joining device's own setting as it is.
        if (!bundle.directory_base_url.empty())
            VELTA_TRY(storage::db_set_setting(c, veltatransfer::kDirectoryBaseUrlSetting, bundle.directory_base_url));
        if (api_base) VELTA_TRY(storage::db_set_setting(c, api::kApiBaseUrlSetting, *api_base));
        // The token and account id come from the session issued to this device, as the bundle
        // carries neither.
        VELTA_TRY(storage::db_set_setting(c, veltatransfer::kDirectorySessionTokenSetting, session.session_token));
        // Written even when the service gave no account id, so one from an earlier session does
        // not remain beside the new token.
        VELTA_TRY(storage::db_set_setting(c, veltatransfer::kDirectoryAccountIdSetting, session.account_id.value_or("")));
        return ok();
    }));
    return counts;
}

// Overwrites the secrets where they lie, hence the non-const reference. Copies made elsewhere,
// such as those in the credential store, are not touched.
void wipe_device_bundle(DeviceBundle& bundle) {
    for (auto& seeds : bundle.identities) transfer::wipe_identity_seeds(seeds);
    for (auto& entry : bundle.accounts) {
        if (entry.password) wipe_secret(*entry.password);
        if (entry.oauth) {
            wipe_secret(entry.oauth->access_token);
            wipe_secret(entry.oauth->refresh_token);
        }
    }
}

}  // namespace velta::sync
