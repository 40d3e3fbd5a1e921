#pragma once
// The smart-category runs over the whole cache: the rules applied again, the
// user's decisions kept as long-lived examples and put back onto re-fetched
// mail, then, with learned categories on and a model to learn with, the
// semantic vectors, the category model and the personal labels.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>

#include "core/result.h"
#include "records/status.h"
#include "search/semantic_embedding.h"
#include "search/semantic_model_files.h"
#include "storage/db.h"

namespace velta::search {

inline constexpr std::int64_t kSemanticBatch = 500;

// What the runs share with the rest of the process.
struct SmartRunEnv {
    std::mutex* run_lock = nullptr;                 // held for a whole run; two trainings never overlap
    std::atomic<bool>* retrain_pending = nullptr;   // decisions changed since the last training
    SemanticModelLoader load_model;                 // none, or a loader giving none: no model
    std::optional<std::filesystem::path> model_folder;
    std::span<const SemanticModelFile> files = kSemanticModelFiles;
};

// One batch of at most 500 mails without a semantic vector, newest first,
// embedded and stored in one transaction; answers how many.
Result<std::uint64_t> embed_pending_mails(storage::Db& db, const SemanticEmbedFn& embed);

// The switch is "on" and the synced preferences have not turned the
// inbox categories off by the user's own choice.
bool smart_categories_wanted(storage::Db& db);

// Everything, at the user's request. None when learned categories are off
// or no model can be loaded (rules and decisions are applied all the same).
Result<std::optional<SmartStats>> smart_full_run(storage::Db& db, const SmartRunEnv& env);

// The background step: one batch of vectors, then a training when
// something is new (vectors, example vectors, or the re-training flag).
// While a full batch suggests more mail waits for vectors, the training
// waits for the pass that drains it (the flag is set meanwhile). Answers
// whether it trained.
Result<bool> smart_model_rerun(storage::Db& db, const SmartRunEnv& env);

}  // namespace velta::search
