#include "search/smart_runs.h"

#include "core/log.h"
#include "search/category_rules_loader.h"
#include "search/semantic_model_files.h"
#include "storage/db/categories.h"
#include "storage/db/model_examples.h"
#include "storage/db/settings.h"

namespace velta::search {

namespace {
constexpr std::string_view kLog = "velta_mails_lib::search::smart";
}

Result<std::optional<SmartStats>> smart_full_run(storage::Db& db, std::mutex& run_lock, SemanticModelSlot* models,
                                                 const std::optional<std::filesystem::path>& model_folder,
                                                 std::span<const SemanticModelFile> files) {
    std::lock_guard held(run_lock);
    const auto rules = load_category_rules(db);
    VELTA_TRY(storage::db_apply_category_rules(db, rules));
    VELTA_TRY(storage::db_backfill_model_examples(db));
    VELTA_TRY(storage::db_apply_model_examples(db));
    auto on = storage::db_get_setting(db, "smart_categories");
    if (!on.ok() || !*on || **on != "on") return std::optional<SmartStats>{};
    if (!models) return std::optional<SmartStats>{};
    const auto loaded = models->load(model_folder, files);
    if (!loaded.model) {
        log::debug(kLog, "catégories apprises : modèle absent, catégories apprises laissées de côté");
        return std::optional<SmartStats>{};
    }
    // The training over the loaded model goes here.
    return std::optional<SmartStats>{};
}

}  // namespace velta::search
