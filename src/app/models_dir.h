#pragma once
// Where the smart-category model lives: the application data directory
// joined with "models". Set once by the setup hook; later attempts are ignored.

#include <filesystem>
#include <optional>

namespace velta::app {

// False when the directory was already set (the first one stays).
bool set_models_dir(std::filesystem::path dir);
// None when the setup hook found no data directory.
std::optional<std::filesystem::path> models_dir();

}  // namespace velta::app
