#include "platform/shell/gpu_policy.h"

#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

namespace velta::platform {

bool render_node_usable(const std::filesystem::path& dri_dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("renderD", 0) == 0 && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

GpuChoice choose_gpu_use(std::optional<std::string_view> forced, bool render_node, bool automation) {
    if (forced == "on") return {GpuUse::Composited, fmt::format("{}=on", kGpuEnv)};
    if (forced == "off") return {GpuUse::Software, fmt::format("{}=off", kGpuEnv)};
    if (automation) return {GpuUse::Composited, "session d'automatisation"};
    if (render_node) return {GpuUse::Composited, "un nœud de rendu DRM est utilisable"};
    return {GpuUse::Software, "aucun nœud de rendu DRM utilisable : affichage rendu par le processeur"};
}

}  // namespace velta::platform
