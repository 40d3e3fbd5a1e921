#pragma once
// Where the directory and account services live and who is signed in,
// loaded afresh for every service call: the directory base (setting
// "directory_base_url" or the built-in one), the account service's base
// (the mail API's base) and the session token (setting
// "directory_session_token"; empty means signed out).
//
// The session token stays in the settings table, inside the encrypted
// database; it is never logged and never handed to the front end.

#include <optional>
#include <string>
#include <string_view>

#include "core/credential_store.h"
#include "core/result.h"
#include "storage/db.h"

namespace velta::veltatransfer {

inline constexpr std::string_view kDirectoryBaseUrlSetting = "directory_base_url";
inline constexpr std::string_view kDirectorySessionTokenSetting = "directory_session_token";
inline constexpr std::string_view kDirectoryAccountIdSetting = "directory_account_id";

struct DirectoryConfig {
    std::string directory_base;  // as loaded; slashes are cut when a URL is built
    std::string api_base;
    std::optional<std::string> session_token;

    // Blocking (database and credential store): run on the blocking pool.
    // `builtin_directory_base` is used when the stored base is missing or
    // not an allowed service URL.
    static Result<DirectoryConfig> load(storage::Db& db, CredentialStore& store,
                                        std::string_view builtin_directory_base);

    // The bases with every trailing "/" removed.
    std::string directory_base_url() const;
    std::string api_base_url() const;
};

// `text` without its trailing slashes.
std::string without_trailing_slashes(std::string_view text);

}  // namespace velta::veltatransfer
