#pragma once
// Personal labels spread to similar mail: a label the user put on five or
// more mails gets a small logistic model over the semantic vectors, trained
// on the user's choices and on unlike mail as assumed negatives, and is put
// on the undecided mail the model is sure of. The user's own choices always
// win; the model's rows are rewritten from scratch on every run.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"
#include "storage/db.h"

namespace velta::search {

inline constexpr std::size_t kLabelMinPositives = 5;

// The pure core, for one label: examples are (features with bias, target,
// weight); answers the weights of 300 epochs of full-batch descent.
struct LabelExample {
    std::vector<float> features;
    float target = 0;
    float weight = 1;
};
std::vector<float> fit_label_model(std::span<const LabelExample> examples);
float label_probability(std::span<const float> w, std::span<const float> features);

// Runs on the blocking pool with the smart run lock held; answers how many
// model labels were set. A failed read of the preferences changes nothing
// and answers 0; preferences without "labels" prune nothing.
Result<std::uint64_t> update_model_labels(storage::Db& db);

}  // namespace velta::search
