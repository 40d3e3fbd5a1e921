#pragma once
// Builds the plugin's state from its configuration entry at start-up; an
// entry that does not read is an error naming "plugins.zav".

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/credential_store.h"
#include "updates/zav.h"

namespace velta::updates {

struct ZavInputs {
    std::string config_entry_json;
    std::string identifier;  // the application identifier: the data directory's name
    std::string version;
    std::string app_name;
    std::shared_ptr<CredentialStore> credentials;  // holds the protection key
    http::Environment http;
    std::optional<BlockingExecutor> blocking;
    ProgressEmit emit;
};

Result<std::shared_ptr<const Zav>> make_zav(ZavInputs in);

}  // namespace velta::updates
