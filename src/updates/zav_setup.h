#pragma once
// Builds the plugin's state from its configuration entry at start-up; an
// entry that does not read is an error naming "plugins.zav".

#include <filesystem>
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
    SystemTools tools;  // the system's own, unless the test program names stand-ins
};

// Replaces this process with `executable`, given this run's arguments;
// returns only when that fails.
void restart_process(const std::filesystem::path& executable);

Result<std::shared_ptr<const Zav>> make_zav(ZavInputs in);

}  // namespace velta::updates
