#pragma once
// Rebuilding the search index, previewing and applying category rules, and
// the state of the smart categories, for the front end.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "commands/mail_env.h"
#include "records/rules.h"
#include "records/status.h"
#include "search/model_download.h"
#include "search/semantic_model.h"
#include "search/semantic_model_files.h"
#include "search/smart_runs.h"

namespace velta::commands {

Task<Result<std::uint64_t>> reindex_search_body(MailEnv env);
Task<Result<RulePreview>> preview_category_rule_body(MailEnv env, Rule rule);
// Asks for re-training first: the rules changed even when applying fails.
Task<Result<std::uint64_t>> apply_category_rules_body(MailEnv env);
// `model_folder`: where the model files are looked for (none: not installed).
Task<Result<SmartCategoriesStatus>> smart_categories_status_body(MailEnv env,
                                                                 std::optional<std::filesystem::path> model_folder);

// Where the model comes from and goes; tests give their own host, CA and files.
struct ModelSource {
    std::optional<std::filesystem::path> folder;  // none: no models directory
    std::optional<http::Environment> http;
    std::string base_url;
    std::span<const search::SemanticModelFile> files = search::kSemanticModelFiles;
    std::chrono::milliseconds timeout = search::kModelDownloadTimeout;
    // The slot whose model is dropped when switching off (none: a spare one).
    search::SemanticModelSlot* models = nullptr;
};

// On: downloads and checks the missing model files, then switches on and
// asks for training. Off: switches off, removes the model folder, the
// vectors, the learned categories and the model's labels; the user's own
// decisions and rules stay.
Task<Result<Unit>> set_smart_categories_body(MailEnv env, bool enabled, ModelSource source);

// The rules and examples applied again over the whole cache, then the
// learned categories when they are on; emits "mail:categories_changed".
// Answers the training's statistics, or none.
Task<Result<std::optional<SmartStats>>> resort_cached_mails_body(MailEnv env, search::SmartRunEnv runs);

Task<void> reindex_search(app::AppHandle& app, platform::Invocation& call);
Task<void> resort_cached_mails(app::AppHandle& app, platform::Invocation& call);
Task<void> preview_category_rule(app::AppHandle& app, platform::Invocation& call);
Task<void> apply_category_rules(app::AppHandle& app, platform::Invocation& call);
Task<void> smart_categories_status(app::AppHandle& app, platform::Invocation& call);
Task<void> set_smart_categories(app::AppHandle& app, platform::Invocation& call);

}  // namespace velta::commands
