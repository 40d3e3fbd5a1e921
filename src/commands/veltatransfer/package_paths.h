#pragma once
// Which paths the package commands may read or write: only what the user
// picked in a native dialog (a file exactly, a folder and what lies below
// it), and for a new package also the application cache's
// "outgoing-transfers" folder. The folder is made 0700 and swept of files
// older than a day once per run.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/result.h"

namespace velta::app {
class AppHandle;
}

namespace velta::commands {

// The lexically normal form that was checked, or the invalid-kind refusal.
Result<std::string> picked_package_path(const app::AppHandle& app, std::string_view path);
Result<std::string> picked_destination_folder(const app::AppHandle& app, std::string_view path);
// A picked file, or a file directly inside the outgoing folder (which is then made).
Result<std::string> package_output_path(const app::AppHandle& app, std::string_view path);

// Whether `path` is a file directly inside `folder` (both lexically).
bool lies_in_folder(const std::filesystem::path& folder, std::string_view path);
// Removes the folder's regular files last changed more than a day before `now`.
void sweep_outgoing_folder(const std::filesystem::path& folder, SystemTime now);
// The sweep, the first time any package command runs in this process.
void sweep_outgoing_once(const app::AppHandle& app);

// Writes the bytes through a temporary file in the same folder and a rename.
Result<> write_file_replacing(const std::string& target, std::span<const std::uint8_t> bytes);

}  // namespace velta::commands
