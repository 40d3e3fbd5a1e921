#pragma once
// The plugin's own data directory and its small files: the chosen channel
// ("canal"), the rollout bucket ("palier"), the device token ("jeton"), the
// sign-in tokens ("jetons-authentik.json") and the endpoint list
// ("endpoints.json"). Readers fall back to the configuration on any failure;
// each operation reads the files afresh. The directory is the user's alone
// (0700) and every file written is 0600; the token files are protected at
// rest with the per-user protection layer.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/credential_store.h"
#include "core/result.h"
#include "platform/user_protection.h"
#include "updates/config.h"
#include "updates/plugin_result.h"

namespace velta::updates {

inline constexpr std::string_view kChannelFile = "canal";
inline constexpr std::string_view kBucketFile = "palier";
inline constexpr std::string_view kUnlockTokenFile = "jeton";
inline constexpr std::string_view kSignInTokenFile = "jetons-authentik.json";
inline constexpr std::string_view kEndpointsFile = "endpoints.json";

// The per-user local application-data directory of the application, or the
// shell's text when it cannot be resolved.
using LocalDataDir = std::function<Result<std::filesystem::path>()>;

struct DataFiles {
    LocalDataDir local_data_dir;
    std::shared_ptr<platform::UserProtection> protection;
    RandomFill random;
};

// The local data directory joined with "zav"; resolving creates nothing.
PluginResult<std::filesystem::path> plugin_data_dir(const DataFiles& files);
PluginResult<std::filesystem::path> base_dir(const DataFiles& files);

// Creates the missing parents (0700), then replaces the file (0600) with `bytes`.
PluginResult<> write_file_creating_parent(const std::filesystem::path& path, std::string_view bytes);

std::vector<std::string> offered_channels(std::string_view channel, std::string_view fallback);
std::string choose_channel(std::string_view channel, std::string_view fallback,
                           const std::optional<std::string>& canal_text);
std::string current_channel(const DataFiles& files, const Config& config);

// 0 to 99, chosen once per installation.
PluginResult<std::uint8_t> rollout_bucket(const DataFiles& files);
// "+7" and "07" read; anything else, or a value above 255, does not.
std::optional<std::uint8_t> parse_bucket(std::string_view text);

std::optional<std::string> read_unlock_token(const DataFiles& files);
// Protects `token` and replaces "jeton".
PluginResult<> store_unlock_token(const DataFiles& files, std::string_view token);
std::vector<std::string> current_endpoints(const DataFiles& files, const Config& config);
PluginResult<> remove_tokens(const DataFiles& files);

// The whole file, or none when it is missing or unreadable.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);
// The stored content unprotected, or unchanged when it was never protected.
std::string unprotect_or_plain(const DataFiles& files, std::string content);

}  // namespace velta::updates
