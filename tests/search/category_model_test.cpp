// The learned category model's arithmetic: features, prediction, the
// learner, the acceptance rule and the stored form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "search/category_model.h"
#include "search/label_learning.h"

namespace velta::search {
namespace {

// The layout is 256 vector slots, four one-hot slots for the heuristic category and a constant 1
// at index 260, 261 in all. The lengths cover a short, an exact, a long and an empty vector; in
// each case the heuristic must stay at 256 to 259, because heuristic_of_features reads it back
// from there.
TEST(CategoryFeatures, VectorIsPaddedOrCutAndTheHeuristicIsOneHot) {
    struct Case {
        std::size_t length;
        std::size_t heuristic;
    } cases[] = {{100, 0}, {256, 2}, {300, 3}, {0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<float> v(c.length, 0.5f);
        auto x = category_features(v, c.heuristic);
        ASSERT_EQ(x.size(), kCategoryFeatures);
        for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(x[i], i < c.length ? 0.5f : 0.0f) << i;
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(x[256 + i], i == c.heuristic ? 1.0f : 0.0f) << i;
        EXPECT_EQ(x[260], 1.0f);
        EXPECT_EQ(heuristic_of_features(x), c.heuristic);
    }
    EXPECT_EQ(features_with_bias(std::vector<float>{2, 3}), (std::vector<float>{2, 3, 1}));
    // The one-hot block ends at index 259 and needs 260 values, so a vector of 259 is too short
    // and reads as category 0.
    EXPECT_EQ(heuristic_of_features(std::vector<float>(259, 1.0f)), 0u);
}

TEST(CategoryModel, PredictionTiesGoLowAndNothingBeatsZero) {
    const auto x = category_features(std::vector<float>(256, 0.1f), 0);
    // An untrained model: every category equally likely.
    auto fresh = fit_category_model({});
    EXPECT_EQ(fresh.w.size(), 4u);
    auto [c0, p0] = category_model_predict(fresh, x);
    EXPECT_EQ(c0, 0u);
    EXPECT_FLOAT_EQ(p0, 0.25f);

    CategoryModel tie;
    tie.w.assign(4, std::vector<float>(261, 0.0f));
    // Only the constant feature has a weight here, so the scores are 0, 2, 0, 2 whatever the mail
    // holds, and category 1 wins over 3.
    tie.w[1][260] = 2.0f;
    tie.w[3][260] = 2.0f;
    EXPECT_EQ(category_model_predict(tie, x).first, 1u);

    EXPECT_EQ(category_model_predict(CategoryModel{}, x), (std::pair<std::size_t, float>{0, 0.0f}));
    // A comparison with NaN is false, so no category beats the starting value and the answer stays
    // category 0 with probability 0, as for a model without weights.
    CategoryModel nan;
    nan.w.assign(4, std::vector<float>(261, NAN));
    EXPECT_EQ(category_model_predict(nan, x), (std::pair<std::size_t, float>{0, 0.0f}));
}

// An example holds its features, category, weight and a flag that marks it as a decision. The
// decisions count follows the flag alone: a weight of 0 keeps an example from moving the model but
// not from being counted.
TEST(CategoryModel, LearnerFitsItsExamplesAndCountsDecisions) {
    auto vec = [](std::size_t hot) {
        std::vector<float> v(256, 0.0f);
        v[hot] = 1.0f;
        return category_features(v, 0);
    };
    std::vector<CategoryExample> one = {{vec(7), 2, 1.0f, false}};
    auto m = fit_category_model(one);
    EXPECT_EQ(category_model_predict(m, one[0].features).first, 2u);
    EXPECT_EQ(m.decisions, 0u);
    EXPECT_FALSE(m.pretrained);

    // Zero weights: no gradient, the model stays all zeros.
    std::vector<CategoryExample> weightless = {{vec(1), 3, 0.0f, true}, {vec(2), 1, 0.0f, true}};
    m = fit_category_model(weightless);
    for (const auto& row : m.w)
        for (float w : row) ASSERT_EQ(w, 0.0f);
    EXPECT_EQ(m.decisions, 2u);

    // Four separable groups; a held-out copy of each is predicted right.
    std::vector<CategoryExample> groups;
    for (std::size_t k = 0; k < 4; ++k)
        for (std::size_t j = 0; j < 3; ++j) groups.push_back({vec(k * 10 + j), static_cast<std::uint8_t>(k), 1.0f, j == 0});
    m = fit_category_model(groups);
    EXPECT_EQ(m.decisions, 4u);
    // Example j of group k sits at index 3k + j, so 0, 3, 6, 9 and 11 are real examples. Index 40
    // lies past the twelve and is skipped rather than read, which leaves 5.
    EXPECT_EQ(count_correct_predictions(m, groups, std::vector<std::size_t>{0, 3, 6, 9, 11, 40}), 5u);
    std::vector<CategoryExample> probe;
    for (std::size_t k = 0; k < 4; ++k) {
        auto x = vec(k * 10);
        // Two slots of the same group are set at once, a vector that was not among the examples.
        x[k * 10 + 1] = 1.0f;
        probe.push_back({x, static_cast<std::uint8_t>(k), 1.0f, false});
    }
    EXPECT_EQ(count_correct_predictions(m, probe, std::vector<std::size_t>{3, 2, 1, 0}), 4u);
}

// The folds of a training are fitted beside the final model; each must be
// the very model a fit on its remaining examples alone gives.
TEST(CategoryModel, ModelsFittedTogetherEqualTheirOwnFits) {
    // The sine fills the vectors with varied but repeatable values. Every fourth example is a
    // decision of weight 1, the others weigh 0.1 to 0.2, so a fold that mixed up weights or flags
    // would show.
    std::vector<CategoryExample> examples;
    for (std::size_t i = 0; i < 37; ++i) {
        std::vector<float> v(256);
        for (std::size_t j = 0; j < v.size(); ++j) v[j] = std::sin(static_cast<float>(i * 31 + j * 7)) * 0.3f;
        examples.push_back({category_features(v, i % 5), static_cast<std::uint8_t>((i * 3) % 4),
                            i % 4 == 0 ? 1.0f : 0.1f + 0.05f * static_cast<float>(i % 3), i % 4 == 0});
    }
    // The lists leave out nothing, three decisions including the last example, a single one, a run
    // without decisions, and an index past the 37 examples, which must act like an empty list.
    const std::vector<std::vector<std::size_t>> left_out = {{}, {0, 4, 36}, {8}, {1, 2, 3, 5, 6, 7, 9}, {99}};
    const auto together = fit_category_models(examples, left_out);
    ASSERT_EQ(together.size(), left_out.size());
    for (std::size_t m = 0; m < left_out.size(); ++m) {
        SCOPED_TRACE(m);
        std::vector<CategoryExample> rest;
        for (std::size_t i = 0; i < examples.size(); ++i)
            if (std::find(left_out[m].begin(), left_out[m].end(), i) == left_out[m].end()) rest.push_back(examples[i]);
        const CategoryModel alone = fit_category_model(rest);
        // The weights are compared exactly, not within a tolerance. A joint fit that summed the
        // same terms in another order could differ in the last bits and fail here.
        EXPECT_EQ(together[m].w, alone.w);
        EXPECT_EQ(together[m].decisions, alone.decisions);
    }
    // Without this, the equalities above would also hold for a learner whose weights ignored its
    // examples.
    EXPECT_NE(together[0].w, together[3].w);
    EXPECT_TRUE(fit_category_models(examples, {}).empty());
}

// JSON has no number for NaN or infinity, so they become null and keep their place in the row.
// Rows are written at their own length, even an empty one.
TEST(CategoryModel, StoredFormKeepsItsKeyOrderAndNullsWhatIsNotFinite) {
    CategoryModel m;
    m.w = {{0.5f, NAN}, {INFINITY}, {}, {-1.25f}};
    m.decisions = 12;
    m.pretrained = true;
    EXPECT_EQ(category_model_json(m), R"({"w":[[0.5,null],[null],[],[-1.25]],"decisions":12,"pretrained":true})");
}

// A prediction normally needs a probability of 0.6. Moving a mail out of primary when the
// heuristic says primary needs more: 0.7 is refused and 0.85 accepted, while the same 0.7 passes
// when the heuristic said promotions.
TEST(CategoryTrainingRules, AcceptanceGmailTabsAndTheHoldoutHash) {
    const auto said_primary = category_features({}, 0);
    const auto said_promotions = category_features({}, 2);
    struct Accept {
        std::size_t category;
        float p;
        const std::vector<float>* x;
        bool accepted;
    } accepts[] = {
        {1, 0.7f, &said_primary, false},   {1, 0.85f, &said_primary, true},  {1, 0.7f, &said_promotions, true},
        {0, 0.6f, &said_promotions, true}, {0, 0.59f, &said_primary, false}, {3, 0.59f, &said_promotions, false},
    };
    for (const auto& a : accepts)
        EXPECT_EQ(category_prediction_accepted(a.category, a.p, *a.x), a.accepted) << a.category << " " << a.p;
    // Features too short to hold the header verdict: the plain threshold.
    EXPECT_TRUE(category_prediction_accepted(1, 0.6f, std::vector<float>(259, 1.0f)));

    // The heuristic refines some Gmail tabs: promotions becomes 2 but stays 1 if the heuristic
    // said 1, and forums becomes 1 but stays 3 if it said 3. Primary gives 0 even against a
    // heuristic of 2. Names are case-sensitive, and an unknown one gives no index.
    struct Tab {
        const char* gmail;
        std::size_t heuristic;
        std::optional<std::size_t> expected;
    } tabs[] = {{"primary", 2, 0},    {"promotions", 0, 2}, {"promotions", 1, 1}, {"social", 2, 2},
                {"social", 0, 3},     {"updates", 0, 3},    {"forums", 0, 1},     {"forums", 3, 3},
                {"Social", 0, std::nullopt}, {"spam", 0, std::nullopt}};
    for (const auto& t : tabs) EXPECT_EQ(gmail_category_index(t.gmail, t.heuristic), t.expected) << t.gmail;

    // These are fixed 64-bit FNV-1a results. Unlike std::hash, whose values may differ between
    // standard libraries, the hash must give the same number everywhere.
    EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ULL);
}

// Both classes share values of the second feature, so only the sign of the first tells them apart.
// Without examples the fit returns no weights, and label_probability then answers 0.5, the
// logistic value of a zero score.
TEST(LabelModel, LearnsTheLabelsSideAndStaysAtZeroWithoutExamples) {
    auto x = [](float a, float b) { return features_with_bias(std::vector<float>{a, b}); };
    std::vector<LabelExample> examples;
    for (int i = 0; i < 5; ++i) examples.push_back({x(1.0f, 0.1f * i), 1.0f, 1.0f});
    for (int i = 0; i < 10; ++i) examples.push_back({x(-1.0f, 0.1f * i), 0.0f, 0.3f});
    auto w = fit_label_model(examples);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_GE(label_probability(w, x(1.0f, 0.2f)), 0.85f);
    EXPECT_LT(label_probability(w, x(-1.0f, 0.2f)), 0.15f);
    EXPECT_TRUE(fit_label_model({}).empty());
    EXPECT_FLOAT_EQ(label_probability({}, x(1, 1)), 0.5f);
}

}  // namespace
}  // namespace velta::search
