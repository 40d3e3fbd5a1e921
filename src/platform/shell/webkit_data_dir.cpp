/*
 * Joins user data folder and program name into WebKit's folder and returns the path only once its
 * rights are set.
 */
#include "platform/shell/webkit_data_dir.h"

#include "core/private_files.h"

namespace velta::platform {

Result<std::filesystem::path> prepare_webkit_data_dir(const std::filesystem::path& user_data, std::string_view program) {
    const std::filesystem::path dir = user_data / std::string(program);
    VELTA_TRY(ensure_private_dir(dir));
    return dir;
}

}  // namespace velta::platform
