#pragma once
// The one place where the smart-category runs get the process's
// word-embedding model.

#include <filesystem>
#include <optional>
#include <span>

#include "search/semantic_embedding.h"
#include "search/semantic_model_files.h"

namespace velta::app {
class AppState;
}

namespace velta::commands {

// A loader of the model in `folder`; it answers none while no model can be loaded.
search::SemanticModelLoader smart_model_loader(app::AppState& state, std::optional<std::filesystem::path> folder,
                                               std::span<const search::SemanticModelFile> files =
                                                   search::kSemanticModelFiles);

}  // namespace velta::commands
