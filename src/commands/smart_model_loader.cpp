#include "commands/smart_model_loader.h"

#include "app/app_state.h"

namespace velta::commands {

search::SemanticModelLoader smart_model_loader(app::AppState& state, std::optional<std::filesystem::path> folder,
                                               std::span<const search::SemanticModelFile> files) {
    (void)state;
    (void)folder;
    (void)files;
    // The model reader is not part of this build yet: learned categories
    // stay off until the loaded model can embed a text.
    return [] { return std::optional<search::SemanticEmbedFn>{}; };
}

}  // namespace velta::commands
