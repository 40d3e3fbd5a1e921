#pragma once
// What the learned side of the smart categories needs of the word-embedding
// model: a text's semantic vector. Kept as a function so the runs and their
// tests do not depend on how the model is loaded.

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace velta::search {

// A text's semantic vector; none when the model gives none (callers use 256 zeros).
using SemanticEmbedFn = std::function<std::optional<std::vector<float>>(std::string_view)>;
// The loaded model's embedding; none when no model can be loaded.
using SemanticModelLoader = std::function<std::optional<SemanticEmbedFn>()>;

}  // namespace velta::search
