#pragma once
// The per-user directories the application uses on Linux (XDG base directories).

#include <filesystem>
#include <optional>
#include <string_view>

namespace velta::platform {

// XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path user_data_dir();
// The application data directory: the user data directory joined with the identifier.
std::filesystem::path app_data_dir(std::string_view identifier);

// A base directory by its key ("temp", "appdata", "download", ...; case and
// "-"/"_" ignored, so "appData" and "app_data" also work); nullopt for an
// unknown key or a directory this system does not have.
std::optional<std::filesystem::path> base_directory(std::string_view key, std::string_view identifier);

}  // namespace velta::platform
