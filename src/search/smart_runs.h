#pragma once
// The smart-category runs over the whole cache: the rules applied again, the
// user's decisions kept as long-lived examples and put back onto re-fetched
// mail, then, with learned categories on and a model to learn with, the
// embedding and training.

#include <filesystem>
#include <mutex>
#include <optional>

#include "core/result.h"
#include "records/status.h"
#include "search/semantic_model.h"
#include "storage/db.h"

namespace velta::search {

// With `run_lock` held throughout. None when learned categories are off or
// no model can be loaded from `models` (none: never) out of `model_folder`.
Result<std::optional<SmartStats>> smart_full_run(storage::Db& db, std::mutex& run_lock, SemanticModelSlot* models,
                                                 const std::optional<std::filesystem::path>& model_folder,
                                                 std::span<const SemanticModelFile> files = kSemanticModelFiles);

}  // namespace velta::search
