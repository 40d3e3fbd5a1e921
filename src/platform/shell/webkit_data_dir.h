#pragma once
// WebKit keeps data of its own (HSTS, caches, local storage) in the user
// data folder under the program's name. It gets the rights of the program's
// own data folder (owner only) before the web view writes anything there.

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace velta::platform {

// `user_data`/`program`, created 0700 or narrowed (its files too).
Result<std::filesystem::path> prepare_webkit_data_dir(const std::filesystem::path& user_data, std::string_view program);

}  // namespace velta::platform
