/*
 * Runs the smart categories over the mail in the database: rules and stored examples first, then
 * vectors, training and labels. smart_full_run does the whole sequence and works through the
 * backlog of mails without a vector, while smart_model_rerun handles one batch and trains only
 * when there is something new or a postponed training is due. Both hold the optional run lock for
 * their whole length and share the retrain_pending flag, through which one pass tells a later one
 * that training is still owed.
 */
#include "search/smart_runs.h"

#include <cstring>

#include "core/log.h"
#include "core/mail_embedding_text.h"
#include "json/parse.h"
#include "search/category_model.h"
#include "storage/category_rules_loader.h"
#include "search/category_training.h"
#include "search/label_learning.h"
#include "storage/db/categories.h"
#include "storage/db/model_examples.h"
#include "storage/db/search_index.h"
#include "storage/db/settings.h"

namespace velta::search {

namespace {

constexpr std::string_view kLog = "velta_mails_lib::search::smart";

std::optional<SemanticEmbedFn> load(const SmartRunEnv& env) {
    if (!smart_model_files_present(env.model_folder, env.files)) return std::nullopt;
    if (!env.load_model) return std::nullopt;
    return env.load_model();
}

// The result has kCategoryVectorValues * 4 bytes whatever the input: a shorter vector is padded
// with zeros and a longer one is cut. The shifts fix the byte order whatever the machine's own:
// 1.0f, bits 0x3F800000, becomes 00 00 80 3F.
std::vector<std::uint8_t> le_bytes(const std::vector<float>& v) {
    std::vector<std::uint8_t> out(kCategoryVectorValues * 4, 0);
    for (std::size_t i = 0; i < std::min(v.size(), kCategoryVectorValues); ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &v[i], 4);
        for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    return out;
}

bool switched_on(storage::Db& db) {
    auto on = storage::db_get_setting(db, "smart_categories");
    return on.ok() && *on && **on == "on";
}

std::optional<std::string_view> view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

}  // namespace

Result<std::uint64_t> embed_pending_mails(storage::Db& db, const SemanticEmbedFn& embed) {
    VELTA_ASSIGN_OR_RETURN(auto pending, storage::db_mails_without_vector(db, kSemanticBatch));
    if (pending.empty()) return std::uint64_t{0};
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> vectors;
    vectors.reserve(pending.size());
    for (auto& mail : pending) {
        const std::string text =
            mail_embedding_text(view(mail.from_name), view(mail.from_addr), view(mail.subject), view(mail.snippet));
        std::optional<std::vector<float>> v = embed ? embed(text) : std::nullopt;
        // A mail the model gives nothing for is saved with an all-zero vector instead of being
        // skipped, so that it does not stay without one and hold up the loop in smart_full_run,
        // which ends at a count of 0.
        vectors.emplace_back(std::move(mail.cache_id), le_bytes(v.value_or(std::vector<float>{})));
    }
    VELTA_TRY(storage::db_save_email_vector(db, vectors));
    return static_cast<std::uint64_t>(vectors.size());
}

bool smart_categories_wanted(storage::Db& db) {
    if (!switched_on(db)) return false;
    auto text = storage::db_get_setting(db, "prefs");
    // Missing or unreadable preferences leave the categories wanted; only an explicit choice turns
    // them off. "inboxCategories" set to false still gives true on its own, and it takes
    // "inboxCategoriesChosen" set to true beside it to give false.
    if (!text.ok() || !*text) return true;
    auto prefs = json::parse(**text);
    if (!prefs.ok()) return true;
    const json::Object* o = prefs->if_object();
    if (!o) return true;
    const json::Value* shown = o->find("inboxCategories");
    const json::Value* chosen = o->find("inboxCategoriesChosen");
    const bool user_turned_off = shown && shown->is_bool() && !shown->as_bool() && chosen && chosen->is_bool() &&
                                 chosen->as_bool();
    return !user_turned_off;
}

Result<std::optional<SmartStats>> smart_full_run(storage::Db& db, const SmartRunEnv& env) {
    std::unique_lock<std::mutex> held;
    if (env.run_lock) held = std::unique_lock(*env.run_lock);
    const auto rules = load_category_rules(db);
    VELTA_TRY(storage::db_apply_category_rules(db, rules));
    VELTA_TRY(storage::db_backfill_model_examples(db));
    VELTA_TRY(storage::db_apply_model_examples(db));
    // The steps above run even with learned categories off, as they use no model.
    if (!switched_on(db)) return std::optional<SmartStats>{};
    auto embed = load(env);
    if (!embed) return std::optional<SmartStats>{};
    for (;;) {
        VELTA_ASSIGN_OR_RETURN(auto n, embed_pending_mails(db, *embed));
        if (n == 0) break;
    }
    VELTA_TRY(storage::db_attach_model_example_vectors(db, kSemanticModelName));
    VELTA_ASSIGN_OR_RETURN(SmartStats stats, train_category_model(db));
    VELTA_TRY(update_model_labels(db));
    // Cleared only after training and labelling have succeeded; an earlier error returns with the
    // flag as it was.
    if (env.retrain_pending) env.retrain_pending->store(false, std::memory_order_release);
    return std::optional<SmartStats>(std::move(stats));
}

Result<bool> smart_model_rerun(storage::Db& db, const SmartRunEnv& env) {
    std::unique_lock<std::mutex> held;
    if (env.run_lock) held = std::unique_lock(*env.run_lock);
    auto embed = load(env);
    if (!embed) return false;
    VELTA_ASSIGN_OR_RETURN(auto n, embed_pending_mails(db, *embed));
    VELTA_ASSIGN_OR_RETURN(auto m, storage::db_attach_model_example_vectors(db, kSemanticModelName));
    // A full batch is taken as the sign of a backlog. If exactly one batch was waiting, the next
    // pass may find nothing new, but it reads the flag set here and trains then.
    if (n == static_cast<std::uint64_t>(kSemanticBatch)) {
        // More mail may be waiting for its vector: a new account would train
        // after every pass for an hour. Train once the backlog is empty; the
        // flag keeps what this pass brought.
        if (env.retrain_pending) env.retrain_pending->store(true, std::memory_order_release);
        return false;
    }
    if (n == 0 && m == 0) {
        // Reads and clears the flag in one step, so a postponed training is claimed once; with no
        // training owed, a pass that brought nothing ends here.
        const bool pending = env.retrain_pending && env.retrain_pending->exchange(false, std::memory_order_acq_rel);
        if (!pending) return false;
    }
    VELTA_ASSIGN_OR_RETURN(SmartStats stats, train_category_model(db));
    VELTA_ASSIGN_OR_RETURN(auto labels, update_model_labels(db));
    log::info(kLog, "classement appris : {} décisions, {} mails prédits, {} étiquettes posées", stats.decisions,
              stats.predicted, labels);
    return true;
}

}  // namespace velta::search
