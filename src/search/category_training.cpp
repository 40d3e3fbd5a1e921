/*
 * Trains the smart-category model from stored mail and records its predictions.
 * category_training_set turns rows and detached examples into weighted examples, a Gmail holdout
 * and one entry per row. train_category_model fits the final model, together with fold models when
 * there are enough decisions, and checks it against the holdout. Only then does it predict for
 * undecided entries, because that check can be what makes the model trusted.
 */
#include "search/category_training.h"

#include "json/convert.h"
#include "json/value.h"
#include "categories/category_name.h"
#include "search/category_model.h"
#include "search/semantic_model_files.h"
#include "storage/vector_quantizer.h"
#include "storage/db/categories.h"
#include "storage/db/mail_labels.h"
#include "storage/db/model_examples.h"
#include "storage/db/settings.h"

namespace velta::search {

namespace {

// The weights scale each example's pull on the fit, so firmer evidence counts more: one user
// decision weighs as much as two rule results or ten header guesses.
constexpr float kUserWeight = 1.0f;
constexpr float kRuleWeight = 0.5f;
constexpr float kGmailWeight = 0.3f;
constexpr float kHeuristicWeight = 0.1f;

// A missing or unknown name becomes primary here, whereas known_category reports it as none so
// that the caller can fall back to weaker evidence.
std::size_t heuristic_index(const std::optional<std::string>& category_auto) {
    if (!category_auto) return 0;
    auto i = mail::category_from_name(*category_auto);
    return i ? *i : 0;
}

std::optional<std::size_t> known_category(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    auto i = mail::category_from_name(*name);
    if (!i) return std::nullopt;
    return *i;
}

struct GmailCheck {
    float heuristic_accuracy = 0;
    float model_accuracy = 0;
    bool passed = false;
};

// The model beats the header verdict on Gmail's held-out tabs, without
// pulling more primary mail out of primary than the verdict does.
GmailCheck check_against_gmail(const CategoryModel& model, const std::vector<CategoryExample>& holdout) {
    // h and m count the mails that the verdict and the final category get right; lh and lm count
    // the primary mails that each of them moves elsewhere.
    std::uint64_t h = 0, m = 0, lh = 0, lm = 0;
    for (const auto& ex : holdout) {
        const std::size_t heuristic = heuristic_of_features(ex.features);
        auto [c, p] = category_model_predict(model, ex.features);
        // A prediction below its threshold falls back to the verdict, so the model gains or loses
        // only where it would be accepted.
        const std::size_t final_category = category_prediction_accepted(c, p, ex.features) ? c : heuristic;
        if (heuristic == ex.label) ++h;
        if (final_category == ex.label) ++m;
        if (ex.label == 0 && heuristic != 0) ++lh;
        if (ex.label == 0 && final_category != 0) ++lm;
    }
    // This is the divisor, so an empty holdout would give NaN; the caller tests the size against
    // kGmailCheckMinHoldout first.
    const float s = static_cast<float>(holdout.size());
    GmailCheck out;
    out.heuristic_accuracy = static_cast<float>(h) / s;
    out.model_accuracy = static_cast<float>(m) / s;
    // Equal accuracy is not enough to pass, while an equal number of misplaced primary mails is.
    out.passed = lm <= lh && out.model_accuracy > out.heuristic_accuracy;
    return out;
}

// Five interleaved folds over the decision examples, each left out of one
// model trained on everything else.
std::vector<std::vector<std::size_t>> decision_folds(const std::vector<std::size_t>& decisions) {
    // With 12 decisions, fold 0 takes numbers 0, 5 and 10, fold 1 takes 1, 6 and 11, and fold 2
    // takes 2 and 7. The folds hold positions in the examples, not in the decision list.
    std::vector<std::vector<std::size_t>> folds(5);
    for (std::size_t k = 0; k < folds.size(); ++k)
        for (std::size_t j = k; j < decisions.size(); j += folds.size()) folds[k].push_back(decisions[j]);
    return folds;
}

}  // namespace

// Each row yields at most one example, from its strongest evidence: a decision, then Gmail's tab,
// then the header guess. It yields an entry in any case, so a row that teaches nothing can still
// get a prediction.
CategoryTrainingSet category_training_set(std::vector<storage::TrainingRow> rows,
                                          const std::vector<json::Value>& detached) {
    CategoryTrainingSet set;
    set.entries.reserve(rows.size());
    std::size_t heuristic_examples = 0;
    for (auto& row : rows) {
        const std::size_t h = heuristic_index(row.category_auto);
        std::vector<float> x = category_features(floats_from_le_bytes(row.vec), h);

        // For training the sender's choice outranks a rule.
        const std::optional<std::string>* decision = nullptr;
        float weight = kUserWeight;
        if (row.category_user) decision = &row.category_user;
        else if (row.category_sender) decision = &row.category_sender;
        else if (row.category_rule) {
            decision = &row.category_rule;
            weight = kRuleWeight;
        }
        // A decision with an unknown category gives none, and the row then teaches through Gmail
        // or the header guess. It still counts as decided below, so no prediction is made for it.
        const auto decided_index = decision ? known_category(*decision) : std::nullopt;
        if (decided_index) {
            set.examples.push_back({x, static_cast<std::uint8_t>(*decided_index), weight, true});
        } else if (auto g = row.category_gmail ? gmail_category_index(*row.category_gmail, h) : std::nullopt) {
            // Hashing the id puts a mail on the same side in every training run, with about one in
            // five held out. Held-out mail does not use up the cap, and a Gmail mail beyond the
            // cap is dropped rather than used as a header example.
            if (fnv1a_64(row.cache_id) % 5 == 0) {
                set.gmail_holdout.push_back({x, static_cast<std::uint8_t>(*g), kGmailWeight, false});
            } else if (set.gmail_examples < kGmailExampleCap) {
                set.examples.push_back({x, static_cast<std::uint8_t>(*g), kGmailWeight, false});
                ++set.gmail_examples;
            }
        } else if (row.category_auto && heuristic_examples < kHeuristicExampleCap) {
            // The label equals the verdict already encoded in x, so these examples teach the model
            // to follow the header guess, though weakly.
            set.examples.push_back({x, static_cast<std::uint8_t>(h), kHeuristicWeight, false});
            ++heuristic_examples;
        }
        const bool decided = row.category_user || row.category_sender || row.category_rule;
        // The moves come last: the hash above needs cache_id, and the examples took copies of x.
        set.entries.push_back({std::move(row.cache_id), std::move(x), decided});
    }

    // Detached examples count as full user decisions but add no entry, as there is no row to
    // predict for. Those with a missing or unreadable category or vector are skipped.
    for (const auto& data : detached) {
        const json::Object* o = data.if_object();
        if (!o) continue;
        const json::Value* category = o->find("category");
        const json::Value* vec = o->find("vec");
        if (!category || !category->is_string() || !vec || !vec->is_string()) continue;
        auto index = mail::category_from_name(category->as_string());
        auto values = dequantize_vector_i8(vec->as_string());
        if (!index || !values) continue;
        // A missing or unknown heuristic is taken as primary, as for the rows.
        std::size_t h = 0;
        if (const json::Value* heuristic = o->find("heuristic"); heuristic && heuristic->is_string())
            if (auto hi = mail::category_from_name(heuristic->as_string())) h = *hi;
        set.examples.push_back({category_features(*values, h), *index, kUserWeight, true});
    }
    return set;
}

Result<SmartStats> train_category_model(storage::Db& db) {
    VELTA_ASSIGN_OR_RETURN(auto rows, storage::db_training_rows(db));
    VELTA_ASSIGN_OR_RETURN(auto detached, storage::db_list_detached_model_examples(db, "category", std::nullopt,
                                                                                   kSemanticModelName));
    CategoryTrainingSet set = category_training_set(std::move(rows), detached);
    auto& examples = set.examples;
    auto& holdout = set.gmail_holdout;
    auto& entries = set.entries;
    const std::uint64_t gmail_examples = set.gmail_examples;

    // These are positions in examples, which must keep its order from here on because the folds
    // and the accuracy figures refer to them.
    std::vector<std::size_t> decisions;
    for (std::size_t i = 0; i < examples.size(); ++i)
        if (examples[i].decision) decisions.push_back(i);
    // With enough decisions the five fold models are fitted beside the
    // final one, in the same passes over the examples.
    const bool cross_validate = decisions.size() >= kTrustedDecisions;
    // The first entry leaves nothing out and gives the final model. Folds follow from index 1, so
    // fitted[k] is the model that did not see left_out[k].
    std::vector<std::vector<std::size_t>> left_out{{}};
    if (cross_validate)
        for (auto& fold : decision_folds(decisions)) left_out.push_back(std::move(fold));
    std::vector<CategoryModel> fitted = fit_category_models(examples, left_out);
    CategoryModel model = std::move(fitted.front());

    SmartStats stats;
    // If this is skipped, pretrained stays false and only the number of decisions can make the
    // model trusted.
    if (gmail_examples > 0 && holdout.size() >= kGmailCheckMinHoldout) {
        const GmailCheck check = check_against_gmail(model, holdout);
        model.pretrained = check.passed;
        stats.gmail_heuristic_accuracy = check.heuristic_accuracy;
        stats.gmail_model_accuracy = check.model_accuracy;
    }

    const bool trusted = model.decisions >= kTrustedDecisions || model.pretrained;
    std::vector<std::pair<std::string, std::optional<std::string>>> learned;
    learned.reserve(entries.size());
    // Every entry is handed on, with an empty name if it is decided, the model is untrusted or the
    // prediction is not accepted.
    for (auto& entry : entries) {
        std::optional<std::string> name;
        if (!entry.decided && trusted) {
            auto [c, p] = category_model_predict(model, entry.features);
            if (category_prediction_accepted(c, p, entry.features)) {
                name = std::string(smart_category_name(c));
                ++stats.predicted;
            }
        }
        learned.emplace_back(std::move(entry.cache_id), std::move(name));
    }
    VELTA_TRY(storage::db_set_model_category(db, learned));

    if (cross_validate) {
        std::size_t right = 0;
        for (std::size_t i : decisions)
            if (heuristic_of_features(examples[i].features) == examples[i].label) ++right;
        stats.heuristic_accuracy = static_cast<float>(right) / static_cast<float>(decisions.size());
        // Each decision is judged once, by the fold model that did not train on it: 9 right in
        // each of five folds of 10 gives 45 / 50 = 0.9. The plain best category counts here,
        // without the acceptance threshold used for the Gmail check. Index 0 is passed over
        // because that model was moved out and had seen every decision.
        std::uint64_t correct = 0;
        for (std::size_t k = 1; k < fitted.size(); ++k)
            correct += count_correct_predictions(fitted[k], examples, left_out[k]);
        stats.model_accuracy = static_cast<float>(correct) / static_cast<float>(decisions.size());
    }

    stats.decisions = model.decisions;
    stats.pretrained = model.pretrained;
    stats.active = model.decisions >= kTrustedDecisions || model.pretrained;
    stats.gmail_examples = gmail_examples;
    stats.gmail_holdout = holdout.size();
    // The model and its figures are for show; a failed write loses nothing learned.
    (void)storage::db_set_setting(db, "category_model", category_model_json(model));
    (void)storage::db_set_setting(db, "category_model_stats", json::to_text(stats));
    return stats;
}

}  // namespace velta::search
