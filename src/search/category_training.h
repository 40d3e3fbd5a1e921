#pragma once
// Training of the learned smart categories from everything the store knows:
// the user's decisions (mail, sender, rule), Gmail's tabs as pseudo-labels
// with a fifth held out to test the model, and the header verdict as a weak
// prior. Writes the learned category of every mail with a semantic vector,
// then the model and its statistics.

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "json/value.h"
#include "records/status.h"
#include "search/category_model.h"
#include "storage/db.h"
#include "storage/db/mail_labels.h"

namespace velta::search {

inline constexpr std::size_t kHeuristicExampleCap = 1500;
inline constexpr std::size_t kGmailExampleCap = 3000;
inline constexpr std::size_t kGmailCheckMinHoldout = 50;
inline constexpr std::uint64_t kTrustedDecisions = 10;

// A cached mail that may get a learned category.
struct CategoryPredictionEntry {
    std::string cache_id;
    std::vector<float> features;
    bool decided = false;  // the user, the sender's entry or a rule already chose
};

struct CategoryTrainingSet {
    std::vector<CategoryExample> examples;  // in the order the learner takes them
    std::vector<CategoryExample> gmail_holdout;
    std::vector<CategoryPredictionEntry> entries;
    std::uint64_t gmail_examples = 0;
};

// The examples of the training rows (newest first) and of the decisions
// whose mail left the cache (the stored example data).
CategoryTrainingSet category_training_set(std::vector<storage::TrainingRow> rows,
                                          const std::vector<json::Value>& detached);

// Runs on the blocking pool with the smart run lock held. A failed read, or
// a failed write of the learned categories, is returned and leaves the two
// settings as they were.
Result<SmartStats> train_category_model(storage::Db& db);

}  // namespace velta::search
