/*
 * Loads the service bases and session token from settings, stopping at the first read that fails,
 * and trims the bases when they are asked for.
 */
#include "veltatransfer/directory/directory_config.h"

#include "api/api_settings.h"
#include "storage/db/settings.h"

namespace velta::veltatransfer {

// "base//" becomes "base", and text made only of slashes becomes empty. Callers append paths that
// begin with "/", so a slash left here would be doubled.
std::string without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

Result<DirectoryConfig> DirectoryConfig::load(storage::Db& db, CredentialStore& store,
                                              std::string_view builtin_directory_base) {
    DirectoryConfig config;
    VELTA_ASSIGN_OR_RETURN(auto stored_base, storage::db_get_setting(db, kDirectoryBaseUrlSetting));
    config.directory_base = api::base_url_or_default(stored_base, builtin_directory_base);
    VELTA_ASSIGN_OR_RETURN(auto token, storage::db_get_setting(db, kDirectorySessionTokenSetting));
    // An empty stored token stays unset, so callers need only test the optional.
    if (token && !token->empty()) config.session_token = std::move(*token);
    VELTA_ASSIGN_OR_RETURN(api::ApiConfig api, api::load_api_settings(db, store));
    config.api_base = std::move(api.base_url);
    return config;
}

std::string DirectoryConfig::directory_base_url() const { return without_trailing_slashes(directory_base); }

std::string DirectoryConfig::api_base_url() const { return without_trailing_slashes(api_base); }

}  // namespace velta::veltatransfer
