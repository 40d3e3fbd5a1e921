/*
 * Passes api_load_access a callback that loads the directory configuration, with an https address
 * built from the deployment host, and yields its session token.
 */
#include "commands/mail_api_access.h"

#include "platform/context/deployment.h"
#include "veltatransfer/directory/directory_config.h"

namespace velta::commands {

Result<api::ApiAccess> mail_api_access(storage::Db& db, CredentialStore& store) {
    // Holds references, so it is good only while db and store live.
    auto session = [&db, &store]() -> Result<std::optional<std::string>> {
        const std::string builtin = "https://" + std::string(platform::deployment::kDirectoryHost);
        VELTA_ASSIGN_OR_RETURN(auto config, veltatransfer::DirectoryConfig::load(db, store, builtin));
        return std::move(config.session_token);
    };
    return api::api_load_access(db, store, session);
}

}  // namespace velta::commands
