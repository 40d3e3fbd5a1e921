#pragma once
// Writes an exported file whole or not at all: a temporary file beside the
// target, then a rename over it, so a failed write never leaves half a file.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace velta::commands {

// I/O kind with the system's text on failure; the target is untouched then.
Result<> replace_file_contents(const std::filesystem::path& target, std::string_view contents);

}  // namespace velta::commands
