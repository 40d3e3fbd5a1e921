/*
 * Reads, writes and removes secrets through the abstract store, and creates the database key when
 * no usable one is stored. Writes and removals take the store's entry locks first. Key creation
 * reads the entry, generates new bytes, sets a malformed old value aside and only then overwrites
 * it, so an error at any step is answered before the old key is lost.
 */
#include "core/credential_store.h"

#include <array>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/ui_language.h"
#include "core/random.h"

namespace velta {

namespace {

constexpr std::string_view kLogTarget = "velta_mails_lib::core::credential_store";

// Either letter case is accepted, and the key is passed on as stored, without normalising it.
bool is_database_key(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// Keeps a malformed key: it may still open a database set aside by hand.
// Answers the entry it went to.
Result<std::string> back_up_malformed_key(CredentialStore& store, const std::string& old,
                                          std::int64_t now_unix) {
    // Tries the plain name, then the suffixes -1 to -99, so a different key already set aside is
    // not overwritten.
    std::string base = database_key_backup_user(now_unix);
    for (int n = 0; n < 100; ++n) {
        std::string user = n == 0 ? base : fmt::format("{}-{}", base, n);
        VELTA_ASSIGN_OR_RETURN(auto existing, store.get(kCredentialService, user));
        // The same key is already kept here, perhaps from a run that failed before the new key was
        // written, so no second copy is made.
        if (existing && *existing == old) return user;
        if (existing) continue;  // another key set aside in the same second
        VELTA_TRY(write_secret(store, user, old));
        return user;
    }
    return AppError::keyring({KeyringError::Kind::PlatformFailure,
                              "no free backup entry for the database key"});
}

}  // namespace

Result<std::vector<std::string>> CredentialStore::users(std::string_view) {
    return AppError::keyring({KeyringError::Kind::PlatformFailure, "this credential store cannot list its entries"});
}

Result<> write_secret(CredentialStore& store, std::string_view user, std::string_view secret) {
    // The hold is a named local so that it lasts through the store call; a temporary would be
    // released before it.
    auto held = store.entry_locks().hold(user);
    return store.set(kCredentialService, user, secret);
}

Result<> remove_secrets(CredentialStore& store, std::initializer_list<std::string_view> users) {
    const std::vector<std::string> entries(users.begin(), users.end());
    // All entries are taken in one call before the first removal, so no other holder can write one
    // of them midway.
    auto held = store.entry_locks().hold(entries);
    Result<> first = ok();
    for (const auto& user : users) {
        auto removed = store.remove(kCredentialService, user);
        // Later failures are dropped, but the loop goes on, so one bad entry does not keep the
        // others from being removed.
        if (!removed.ok() && first.ok()) first = std::move(removed);
    }
    return first;
}

std::string database_key_backup_user(std::int64_t now_unix) {
    return fmt::format("{}.backup-{}", kDatabaseKeyUser, now_unix);
}

Result<std::string> get_or_create_database_key(CredentialStore& store) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    return get_or_create_database_key(store, fill_random, now);
}

Result<std::string> get_or_create_database_key(CredentialStore& store, const RandomFill& fill,
                                               std::int64_t now_unix) {
    // A failed read returns here. Treating it as a missing key would replace a key that may be
    // valid, and the database it opens would become unreadable.
    VELTA_ASSIGN_OR_RETURN(auto stored, store.get(kCredentialService, kDatabaseKeyUser));
    // GCC 12 warns about this move at -O2 (see CMakeLists.txt): a false positive.
    if (stored && is_database_key(*stored)) return std::move(*stored);

    // 32 random bytes become 64 hexadecimal digits, the length is_database_key requires.
    std::array<std::uint8_t, 32> bytes{};
    auto filled = fill(bytes);
    if (!filled.ok()) {
        return AppError::message(std::string(localized("génération de clé: ", "key generation: ",
                                                       "Schlüsselerzeugung: ")) +
                                 filled.error().inner());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    key.reserve(64);
    for (std::uint8_t b : bytes) {
        key += kHex[b >> 4];
        key += kHex[b & 0x0f];
    }
    // The raw bytes are no longer needed once the text form exists.
    bytes.fill(0);

    // An empty stored value holds nothing worth keeping, so it is handled like a missing one.
    // Otherwise the backup has to succeed before the write below replaces the entry.
    if (stored && !stored->empty()) {
        VELTA_ASSIGN_OR_RETURN(auto backup, back_up_malformed_key(store, *stored, now_unix));
        log::warn(kLogTarget, "clé de la base mal formée : mise de côté sous « {} », nouvelle clé créée",
                  backup);
    } else {
        log::info(kLogTarget, "aucune clé de base enregistrée : nouvelle clé créée");
    }
    // The key is handed out only once it is stored; otherwise a database could be encrypted with a
    // key nobody can read back.
    VELTA_TRY(write_secret(store, kDatabaseKeyUser, key));
    return key;
}

AppError password_missing(std::string_view who) {
    std::string text(localized("mot de passe absent pour ", "password missing for ", "Passwort fehlt für "));
    text += who;
    return AppError::session(std::move(text), SessionReason::PasswordMissing);
}

AppError no_credential_store() {
    return AppError::keyring(KeyringError{KeyringError::Kind::NoStorageAccess, "no credential store"});
}

Result<std::string> read_password_entry(CredentialStore& store, std::string_view user) {
    VELTA_ASSIGN_OR_RETURN(auto secret, store.get(kCredentialService, user));
    // Only an absent entry counts as missing; an empty stored password is returned as it is.
    if (!secret) return password_missing(user);
    return std::move(*secret);
}

}  // namespace velta
