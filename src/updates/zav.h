#pragma once
// The plugin's state: its configuration, copied at set-up and never changed,
// and what its commands reach of the application. Everything that must
// survive a restart is in the data files, read afresh by every command.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "updates/artefact/base_artefact.h"
#include "updates/config.h"
#include "updates/data_files.h"
#include "updates/install_kind.h"
#include "updates/oidc.h"
#include "updates/pending_update.h"
#include "updates/progress.h"
#include "updates/written_image.h"

namespace velta::updates {

struct Zav {
    Config config;
    DataFiles files;
    SignInEnv sign_in;
    SystemTools tools;
    std::string version;   // the application's own version
    std::string app_name;  // its package name, the device label
    ProgressEmit emit;
    // Filled by check, taken by install.
    std::shared_ptr<PendingSlot> pending = std::make_shared<PendingSlot>();
    std::shared_ptr<DigestCache> digests = std::make_shared<DigestCache>();
    // Filled by an AppImage install, read by the restart.
    std::shared_ptr<WrittenImageSlot> written_image = std::make_shared<WrittenImageSlot>();
    // Ends this process and starts `executable` anew; never returns.
    std::function<void(const std::filesystem::path& executable)> restart;
    std::chrono::seconds stall_limit{60};
    std::chrono::seconds refresh_limit{15};
    // Where the APT probes look (the system's folders outside tests).
    std::filesystem::path apt_dir = "/etc/apt";
};

}  // namespace velta::updates
