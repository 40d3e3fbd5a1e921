// The learned smart categories' training: one training as the background
// task runs it with ten or more decisions (the final fit and five folds),
// on 5,000 examples of generated 256-value vectors, on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "search/category_model.h"

namespace {

using namespace velta::search;

// Four clusters with noise; the first `decisions` carry the user's choice,
// the rest are weak header pseudo-labels, as in a new account.
std::vector<CategoryExample> generated_examples(std::size_t n, std::size_t decisions) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<CategoryExample> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = i % 4;
        std::vector<float> v(256);
        for (auto& x : v) x = noise(rng);
        v[k * 40] += 1.0f;
        float norm = 0;
        for (float x : v) norm += x * x;
        for (auto& x : v) x /= std::sqrt(norm);
        const bool decision = i < decisions;
        out.push_back({category_features(v, decision ? 0 : k), static_cast<std::uint8_t>(k),
                       decision ? 1.0f : 0.1f, decision});
    }
    return out;
}

std::vector<std::size_t> decision_positions(const std::vector<CategoryExample>& examples) {
    std::vector<std::size_t> decisions;
    for (std::size_t i = 0; i < examples.size(); ++i)
        if (examples[i].decision) decisions.push_back(i);
    return decisions;
}

// What train_category_model spends in the learner: the final fit and the
// five folds, fitted together as the training does.
void BM_CategoryTraining(benchmark::State& state) {
    const auto examples = generated_examples(static_cast<std::size_t>(state.range(0)), 12);
    const auto decisions = decision_positions(examples);
    std::vector<std::vector<std::size_t>> left_out(6);
    for (std::size_t k = 0; k < 5; ++k)
        for (std::size_t j = k; j < decisions.size(); j += 5) left_out[k + 1].push_back(decisions[j]);
    for (auto _ : state) {
        auto models = fit_category_models(examples, left_out);
        std::uint64_t correct = 0;
        for (std::size_t k = 1; k < models.size(); ++k)
            correct += count_correct_predictions(models[k], examples, left_out[k]);
        benchmark::DoNotOptimize(models);
        benchmark::DoNotOptimize(correct);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CategoryTraining)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same six fits one after the other, each on a copy of its examples,
// as the training ran them before: the comparison in the same run.
void BM_CategoryTrainingSeparateFits(benchmark::State& state) {
    const auto examples = generated_examples(static_cast<std::size_t>(state.range(0)), 12);
    const auto decisions = decision_positions(examples);
    for (auto _ : state) {
        CategoryModel model = fit_category_model(examples);
        std::uint64_t correct = 0;
        for (std::size_t k = 0; k < 5; ++k) {
            std::vector<std::size_t> fold;
            std::vector<CategoryExample> rest;
            std::size_t next = 0;
            for (std::size_t j = k; j < decisions.size(); j += 5) fold.push_back(decisions[j]);
            for (std::size_t i = 0; i < examples.size(); ++i) {
                if (next < fold.size() && fold[next] == i) {
                    ++next;
                    continue;
                }
                rest.push_back(examples[i]);
            }
            correct += count_correct_predictions(fit_category_model(rest), examples, fold);
        }
        benchmark::DoNotOptimize(model);
        benchmark::DoNotOptimize(correct);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CategoryTrainingSeparateFits)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
