#pragma once
// The check command: one manifest URL per channel and endpoint, asked
// through the self-updater with the rollout bucket and the authorisation
// header; the release kept for install; then the endpoint list refreshed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "updates/artefact/base_artefact.h"
#include "updates/install_kind.h"
#include "updates/plugin_result.h"
#include "updates/zav.h"

namespace velta::updates {

struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    bool mandatory = false;
    std::optional<std::string> min_version;
    std::optional<std::uint64_t> download_size;
    bool delta = false;
    bool already_installed = false;
};

// "null" when there is no update.
std::string update_info_json(const std::optional<UpdateInfo>& info);

PluginResult<std::vector<std::string>> build_update_urls(std::string_view project,
                                                         const std::vector<std::string>& channels,
                                                         const std::vector<std::string>& endpoints);
bool already_installed(const std::optional<DebPackage>& installed, std::string_view offered);
bool delta_applicable(const std::optional<Delta>& delta, const std::filesystem::path& base_dir, DigestCache& digests);

// https, or http to localhost, 127.0.0.1 or [::1]; no query, fragment or
// user; the parser's form without trailing slashes.
std::optional<std::string> normalise_endpoint(std::string_view text);
// 1 to 8 entries, every one acceptable, or nothing.
std::optional<std::vector<std::string>> accept_endpoint_list(const std::vector<std::string>& list);
// Asks "{first endpoint}/{project}/endpoints" and stores a new, accepted list.
Task<void> refresh_endpoints(const Zav& zav);

// The self-updater's setting for this installation.
UpdaterEnv updater_env(const Zav& zav);

Task<PluginResult<std::optional<UpdateInfo>>> check_for_update(const Zav& zav);

}  // namespace velta::updates
