#pragma once
// The path operations behind the "path" module of the shell.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velta::platform::path_ops {

std::string join(const std::vector<std::string>& parts);
// The last component; `ext` ("txt" or ".txt") is dropped when the name ends with it.
Result<std::string> basename(std::string_view path, std::string_view ext);
Result<std::string> dirname(std::string_view path);
// The extension without its dot.
Result<std::string> extname(std::string_view path);
std::string normalize(std::string_view path);
// Joined, made absolute against the working directory, normalised.
std::string resolve(const std::vector<std::string>& parts);
bool is_absolute(std::string_view path);

}  // namespace velta::platform::path_ops
