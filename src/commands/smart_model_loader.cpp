#include "commands/smart_model_loader.h"

#include "app/app_state.h"
#include "search/semantic_model.h"

namespace velta::commands {

search::SemanticModelLoader smart_model_loader(app::AppState& state, std::optional<std::filesystem::path> folder,
                                               std::span<const search::SemanticModelFile> files) {
    (void)state;
    // The process's one slot: loaded (and digest-checked) once, shared by
    // the commands and the background task.
    return [folder = std::move(folder), files]() -> std::optional<search::SemanticEmbedFn> {
        search::SemanticModelLoad loaded = search::semantic_model_slot().load(folder, files);
        if (!loaded.model) return std::nullopt;
        return [model = loaded.model](std::string_view text) { return search::semantic_embed_text(*model, text); };
    };
}

}  // namespace velta::commands
