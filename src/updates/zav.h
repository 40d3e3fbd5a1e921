#pragma once
// The plugin's state: its configuration, copied at set-up and never changed,
// and what its commands reach of the application. Everything that must
// survive a restart is in the data files, read afresh by every command.

#include <string>

#include "updates/config.h"
#include "updates/data_files.h"
#include "updates/install_kind.h"
#include "updates/oidc.h"
#include "updates/progress.h"

namespace velta::updates {

struct Zav {
    Config config;
    DataFiles files;
    SignInEnv sign_in;
    SystemTools tools;
    std::string version;   // the application's own version
    std::string app_name;  // its package name, the device label
    ProgressEmit emit;
};

}  // namespace velta::updates
