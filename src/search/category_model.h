#pragma once
// The learned smart-category model: a softmax regression over the mail's
// semantic vector, the header verdict as four one-hot slots and a bias. Pure
// arithmetic in single precision; which examples to learn from and when to
// trust a prediction is the training's business.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velta::search {

inline constexpr std::size_t kCategoryVectorValues = 256;
inline constexpr std::size_t kCategoryFeatures = 261;  // vector, four heuristic slots, bias
inline constexpr std::size_t kCategoryCount = 4;

struct CategoryExample {
    std::vector<float> features;
    std::uint8_t label = 0;  // category index 0-3
    float weight = 1.0f;
    bool decision = false;  // the user's own choice, not a pseudo-label
};

struct CategoryModel {
    std::vector<std::vector<float>> w;  // row k scores category k
    std::uint64_t decisions = 0;
    bool pretrained = false;
};

// The first 256 values of `vector` (padded with zeros), the one-hot of
// `heuristic` (0-3; another value sets none), then 1.0.
std::vector<float> category_features(std::span<const float> vector, std::size_t heuristic);
std::vector<float> features_with_bias(std::span<const float> vector);

// (category index, probability); ties go to the lower index; a model
// without rows, or one whose probabilities are all NaN, gives (0, 0.0).
std::pair<std::size_t, float> category_model_predict(const CategoryModel& model, std::span<const float> features);

// Full-batch gradient descent on the weighted cross-entropy with a small L2
// penalty: 300 epochs, step 2.0, no shuffling.
CategoryModel fit_category_model(std::span<const CategoryExample> examples);
// One model per entry of `left_out` (positions of the examples that model
// does without), all fitted together; each equals fit_category_model on the
// examples less its positions, weight for weight.
std::vector<CategoryModel> fit_category_models(std::span<const CategoryExample> examples,
                                               std::span<const std::vector<std::size_t>> left_out);

// How many examples at `positions` get an arg-max prediction equal to their label.
std::uint64_t count_correct_predictions(const CategoryModel& model, std::span<const CategoryExample> examples,
                                        std::span<const std::size_t> positions);

// {"w":[[...]x4],"decisions":n,"pretrained":b} in that key order; weights
// that are not finite are written null.
std::string category_model_json(const CategoryModel& model);

// The first of positions 256-259 holding exactly 1.0; 0 when none or when
// the features are too short.
std::size_t heuristic_of_features(std::span<const float> features);

// Moving a mail out of primary against the header verdict needs 0.85; every
// other prediction needs 0.6.
bool category_prediction_accepted(std::size_t category, float probability, std::span<const float> features);

// "primary", "newsletters", "promotions", "notifications" by index.
std::string_view smart_category_name(std::size_t index);
// Gmail's tab onto the four categories, the header verdict breaking the
// coarse tabs; none for a name Gmail does not use.
std::optional<std::size_t> gmail_category_index(std::string_view gmail, std::size_t heuristic);

// 64-bit FNV-1a.
std::uint64_t fnv1a_64(std::string_view bytes);

}  // namespace velta::search
