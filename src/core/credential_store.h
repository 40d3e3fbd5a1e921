#pragma once
// Secrets live only in the system credential store. Every caller goes through
// this interface so tests can put an in-memory store in its place.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/secret_entry_locks.h"

namespace velta {

inline constexpr std::string_view kCredentialService = "app.velta.mails";
inline constexpr std::string_view kDatabaseKeyUser = "__cache_db_key_v1__";
inline constexpr std::string_view kMailApiKeyUser = "__tuaal_njj_sdx_h8__";

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // A missing entry gives nullopt, not an error.
    virtual Result<std::optional<std::string>> get(std::string_view service,
                                                   std::string_view user) = 0;
    // Replaces any existing secret.
    virtual Result<> set(std::string_view service, std::string_view user,
                         std::string_view secret) = 0;
    // A missing entry counts as success.
    virtual Result<> remove(std::string_view service, std::string_view user) = 0;
    // The user names of every entry under `service`, never a secret. A
    // store that cannot list answers the keyring kind.
    virtual Result<std::vector<std::string>> users(std::string_view service);

    // Who writes an entry now: every write of an entry holds it (SecretWrites
    // for a secret written ahead of its rows, write_secret and
    // remove_secrets otherwise).
    SecretEntryLocks& entry_locks() { return entry_locks_; }

private:
    SecretEntryLocks entry_locks_;
};

// One write of an entry under the application's service, after any other
// writer of it: a save that holds it until its rows are written is not
// undone over this write, nor this write over it.
Result<> write_secret(CredentialStore& store, std::string_view user, std::string_view secret);
// The entries removed, held together; every one is tried, the first error
// is answered.
Result<> remove_secrets(CredentialStore& store, std::initializer_list<std::string_view> users);

// The database key: 64 hexadecimal digits, created on first use. A stored
// value that is not such a key is moved to a backup entry before it is
// replaced (see database_key_backup_user).
Result<std::string> get_or_create_database_key(CredentialStore& store);
// The same with its random source and the current Unix time given.
using RandomFill = std::function<Result<>(std::span<std::uint8_t>)>;
Result<std::string> get_or_create_database_key(CredentialStore& store, const RandomFill& fill,
                                               std::int64_t now_unix);
// "__cache_db_key_v1__.backup-<unix seconds>".
std::string database_key_backup_user(std::int64_t now_unix);
// The password in the entry `user` (a CardDAV source's); none stored is an
// error. An account's is read through its row (accounts/account_passwords.h).
Result<std::string> read_password_entry(CredentialStore& store, std::string_view user);
// That error: "password missing for " + who (the session kind, so a
// watcher asks for the password).
AppError password_missing(std::string_view who);
// What every secret operation fails with when the program runs without a
// credential store: the keyring kind, "no credential store".
AppError no_credential_store();

}  // namespace velta
