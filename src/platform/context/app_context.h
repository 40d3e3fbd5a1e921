#pragma once
// The start-up context handed to the shell before any window exists.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/assets/asset_bundle.h"
#include "platform/context/shell_config.h"
#include "platform/permissions/grants.h"

namespace velta::platform {

struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

struct AppContext {
    ShellConfig config;
    std::unique_ptr<AssetBundle> assets;
    std::optional<WindowIcon> default_icon;
    PackageInfo package;
    const PermissionManifests* manifests = nullptr;
    GrantTable grants;
};

// Decodes a PNG into RGBA pixels.
Result<WindowIcon> decode_png_icon(std::string_view png_bytes);

// Builds the context from the embedded asset table. The icon is the one step that
// may fail on a user's machine: it is then logged and left out.
AppContext build_app_context(const EmbeddedAssetTable& assets);

// Runs build_app_context on a thread with an 8 MiB stack and waits for it.
// Errors: "unable to create thread with 8MiB stack", or the build's failure.
Result<AppContext> build_app_context_on_context_thread(const EmbeddedAssetTable& assets);

}  // namespace velta::platform
