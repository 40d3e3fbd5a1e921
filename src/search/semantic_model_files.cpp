#include "search/semantic_model_files.h"

#include <system_error>

namespace velta::search {

std::optional<std::filesystem::path> semantic_model_folder(const std::optional<std::filesystem::path>& models_dir) {
    if (!models_dir) return std::nullopt;
    return *models_dir / kSemanticModelName;
}

bool smart_model_files_present(const std::optional<std::filesystem::path>& folder,
                               std::span<const SemanticModelFile> files) {
    if (!folder) return false;
    for (const auto& f : files) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(*folder / f.name, ec);
        if (ec || size != f.size) return false;
    }
    return true;
}

}  // namespace velta::search
