/*
 * Decides which undecided mails get each personal label. update_model_labels reads the
 * preferences, prunes undefined labels, then has learn_label gather the vectors and choices of one
 * label, fit weights with fit_label_model and store the mails that score high enough. Pruning and
 * training use different id lists, so a label can keep its rows without being trained.
 */
#include "search/label_learning.h"

#include <algorithm>
#include <cmath>

#include "json/parse.h"
#include "search/category_model.h"
#include "search/label_definitions.h"
#include "search/semantic_model_files.h"
#include "storage/vector_quantizer.h"
#include "storage/db/mail_labels.h"
#include "storage/db/model_examples.h"
#include "storage/db/settings.h"

namespace velta::search {

namespace {

constexpr int kEpochs = 300;
constexpr float kStep = 2.0f;
constexpr float kPenalty = 0.001f;
// An assumed negative is a guess, so it pulls on the weights less than a third as hard as a choice
// of the user.
constexpr float kAssumedNegativeWeight = 0.3f;
constexpr float kUnlikeBelow = 0.7f;  // similarity to the label's centroid
constexpr std::size_t kAssumedNegativesPerPositive = 5;
constexpr float kApplyAt = 0.85f;

float dot(std::span<const float> a, std::span<const float> b) {
    const std::size_t n = std::min(a.size(), b.size());
    // Eight separate sums, then the rest one by one: 19 values make two blocks of 8 and 3 singles.
    // Regrouping the additions can change the last bits of the result.
    float acc[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (std::size_t j = 0; j < 8; ++j) acc[j] += a[i + j] * b[i + j];
    float s = 0;
    for (float v : acc) s += v;
    for (; i < n; ++i) s += a[i] * b[i];
    return s;
}

float sigmoid(float z) { return 1.0f / (1.0f + std::exp(-z)); }

struct LabelData {
    std::vector<storage::LabelVectorRow> rows;
    std::vector<std::vector<float>> row_vectors;
    std::vector<std::pair<std::vector<float>, bool>> detached;  // (vector, on)
};

Result<std::uint64_t> learn_label(storage::Db& db, const std::string& id) {
    LabelData d;
    VELTA_ASSIGN_OR_RETURN(d.rows, storage::db_label_vectors(db, id));
    VELTA_ASSIGN_OR_RETURN(auto examples, storage::db_list_detached_model_examples(db, "label", id, kSemanticModelName));
    for (const auto& data : examples) {
        const json::Object* o = data.if_object();
        const json::Value* vec = o ? o->find("vec") : nullptr;
        const json::Value* on = o ? o->find("on") : nullptr;
        // A malformed example is passed over, so it does not stop the label from being learned.
        if (!vec || !vec->is_string() || !on || !on->is_bool()) continue;
        auto values = dequantize_vector_i8(vec->as_string());
        if (!values) continue;
        d.detached.emplace_back(std::move(*values), on->as_bool());
    }
    d.row_vectors.reserve(d.rows.size());
    for (const auto& r : d.rows) d.row_vectors.push_back(floats_from_le_bytes(r.vec));

    std::size_t positives = 0;
    // user_choice has three states: on, off and undecided (empty). Comparing with true counts only
    // the first.
    for (const auto& r : d.rows)
        if (r.user_choice == true) ++positives;
    for (const auto& [v, on] : d.detached)
        if (on) ++positives;
    if (positives < kLabelMinPositives) {
        // Storing an empty list clears what an earlier run set, for instance when the user takes
        // the label off one of five mails and four remain.
        VELTA_TRY(storage::db_set_model_labels(db, id, {}));
        return 0;
    }

    std::vector<float> centroid(kCategoryVectorValues, 0.0f);
    auto add = [&centroid](const std::vector<float>& v) {
        for (std::size_t i = 0; i < std::min(v.size(), centroid.size()); ++i) centroid[i] += v[i];
    };
    for (std::size_t i = 0; i < d.rows.size(); ++i)
        if (d.rows[i].user_choice == true) add(d.row_vectors[i]);
    for (const auto& [v, on] : d.detached)
        if (on) add(v);
    // The sum is scaled to length 1 without dividing by the count first, since that factor would
    // cancel out. The floor below prevents a division by zero when the vectors cancel each other.
    float length = std::sqrt(dot(centroid, centroid));
    if (length < 0.000001f) length = 0.000001f;
    for (float& c : centroid) c /= length;

    std::vector<LabelExample> train;
    for (const auto& [v, on] : d.detached) train.push_back({features_with_bias(v), on ? 1.0f : 0.0f, 1.0f});
    for (std::size_t i = 0; i < d.rows.size(); ++i)
        if (d.rows[i].user_choice)
            train.push_back({features_with_bias(d.row_vectors[i]), *d.rows[i].user_choice ? 1.0f : 0.0f, 1.0f});
    // With 5 positives at most 25 assumed negatives are taken, in row order, so that unlike mail
    // cannot swamp the user's choices.
    std::size_t assumed = 0;
    for (std::size_t i = 0; i < d.rows.size() && assumed < kAssumedNegativesPerPositive * positives; ++i) {
        if (d.rows[i].user_choice) continue;
        const auto& v = d.row_vectors[i];
        const float similarity = dot(std::span(v).first(std::min(v.size(), kCategoryVectorValues)), centroid);
        // Undecided mail this close to the centroid may well deserve the label, so it is not
        // taught as a negative; it is still scored below.
        if (similarity >= kUnlikeBelow) continue;
        train.push_back({features_with_bias(v), 0.0f, kAssumedNegativeWeight});
        ++assumed;
    }

    const std::vector<float> w = fit_label_model(train);
    std::vector<std::string> labelled;
    for (std::size_t i = 0; i < d.rows.size(); ++i) {
        if (d.rows[i].user_choice) continue;
        // A probability of 0.85 corresponds to a weighted sum of about 1.73, since ln(0.85 / 0.15)
        // is about 1.73.
        if (label_probability(w, features_with_bias(d.row_vectors[i])) >= kApplyAt)
            labelled.push_back(d.rows[i].cache_id);
    }
    VELTA_TRY(storage::db_set_model_labels(db, id, labelled));
    return labelled.size();
}

}  // namespace

std::vector<float> fit_label_model(std::span<const LabelExample> examples) {
    if (examples.empty()) return {};
    // Starting from zero makes the result repeatable for the same examples in the same order. In
    // the first epoch every probability is 0.5, so a positive of weight 1 adds -0.5 times its
    // features to the gradient and an assumed negative adds 0.15 times its own.
    std::vector<float> w(examples.front().features.size(), 0.0f);
    std::vector<float> g(w.size());
    float total = 0;
    for (const auto& e : examples) total += e.weight;
    // The negated comparison also catches a NaN total, which a plain "less than" would let
    // through.
    if (!(total >= 0.000001f)) total = 0.000001f;
    for (int epoch = 0; epoch < kEpochs; ++epoch) {
        std::fill(g.begin(), g.end(), 0.0f);
        for (const auto& e : examples) {
            const float s = sigmoid(dot(w, e.features));
            const float k = (s - e.target) * e.weight;
            const std::size_t n = std::min(w.size(), e.features.size());
            for (std::size_t i = 0; i < n; ++i) g[i] += k * e.features[i];
        }
        // Dividing by the total weight keeps the step size independent of the number of examples.
        // The penalty alone shrinks each weight, bias included, by 0.2 percent per epoch (2.0 *
        // 0.001).
        for (std::size_t i = 0; i < w.size(); ++i) w[i] -= kStep * (kPenalty * w[i] + g[i] / total);
    }
    return w;
}

float label_probability(std::span<const float> w, std::span<const float> features) {
    return sigmoid(dot(w, features));
}

Result<std::uint64_t> update_model_labels(storage::Db& db) {
    auto text = storage::db_get_setting(db, "prefs");
    // A passing fault must never erase label data.
    if (!text.ok()) return std::uint64_t{0};
    std::vector<std::string> trained;
    std::vector<std::string> defined;
    bool has_labels = false;
    if (*text) {
        if (auto prefs = json::parse(**text); prefs.ok()) {
            if (auto all = defined_label_ids(*prefs)) {
                // Set even when the array is empty, so that removing the last label prunes its
                // data; an empty list alone could not be told from missing preferences.
                has_labels = true;
                defined = std::move(*all);
                trained = label_ids_from_prefs(*prefs).value_or(std::vector<std::string>{});
            }
        }
    }
    // Preferences not yet received (no "labels") prune nothing; a label
    // past the cap or with a long id keeps its rows, it is only not trained.
    if (has_labels) VELTA_TRY(storage::db_prune_labels(db, defined));
    std::uint64_t total = 0;
    for (const auto& id : trained) {
        // An error ends the run here, and the labels after this one are not reached.
        VELTA_ASSIGN_OR_RETURN(auto n, learn_label(db, id));
        total += n;
    }
    // The model's rows of a defined label that is not trained are stale.
    for (const auto& id : defined)
        if (std::find(trained.begin(), trained.end(), id) == trained.end())
            VELTA_TRY(storage::db_set_model_labels(db, id, {}));
    return total;
}

}  // namespace velta::search
