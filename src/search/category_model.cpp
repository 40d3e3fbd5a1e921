#include "search/category_model.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace velta::search {

namespace {

constexpr float kStep = 2.0f;
constexpr float kPenalty = 0.001f;
constexpr int kEpochs = 300;
constexpr float kMinTotalWeight = 0.000001f;

// Eight running sums so the compiler can keep them in vector lanes; the
// order of additions inside a dot product is free.
float dot(const float* a, const float* b, std::size_t n) {
    std::array<float, 8> acc{};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (std::size_t j = 0; j < 8; ++j) acc[j] += a[i + j] * b[i + j];
    float s = 0.0f;
    for (float v : acc) s += v;
    for (; i < n; ++i) s += a[i] * b[i];
    return s;
}

template <std::size_t N>
float dot_fixed(const float* a, const float* b) {
    static_assert(N % 8 == 0);
    float acc[8] = {};
    for (std::size_t i = 0; i < N; i += 8)
        for (std::size_t j = 0; j < 8; ++j) acc[j] += a[i + j] * b[i + j];
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

template <std::size_t N>
void axpy_fixed(float a, const float* x, float* y) {
    for (std::size_t i = 0; i < N; ++i) y[i] += a * x[i];
}

// Softmax of `scores` in place; NaN scores are ignored for the maximum.
template <std::size_t N>
void softmax(std::array<float, N>& scores, std::size_t n) {
    float m = -INFINITY;
    for (std::size_t k = 0; k < n; ++k)
        if (!std::isnan(scores[k]) && scores[k] > m) m = scores[k];
    float sum = 0.0f;
    for (std::size_t k = 0; k < n; ++k) {
        scores[k] = std::exp(scores[k] - m);
        sum += scores[k];
    }
    for (std::size_t k = 0; k < n; ++k) scores[k] /= sum;
}

void write_number(std::string& out, float v) {
    if (std::isfinite(v)) fmt::format_to(std::back_inserter(out), "{}", v);
    else out += "null";
}

}  // namespace

std::vector<float> category_features(std::span<const float> vector, std::size_t heuristic) {
    std::vector<float> x(kCategoryFeatures, 0.0f);
    const std::size_t n = std::min(vector.size(), kCategoryVectorValues);
    std::copy_n(vector.begin(), n, x.begin());
    if (heuristic < kCategoryCount) x[kCategoryVectorValues + heuristic] = 1.0f;
    x[kCategoryFeatures - 1] = 1.0f;
    return x;
}

std::vector<float> features_with_bias(std::span<const float> vector) {
    std::vector<float> x(vector.begin(), vector.end());
    x.push_back(1.0f);
    return x;
}

std::pair<std::size_t, float> category_model_predict(const CategoryModel& model, std::span<const float> features) {
    if (model.w.empty()) return {0, 0.0f};
    // Rows beyond four are scored like the others.
    std::vector<float> p(model.w.size());
    float m = -INFINITY;
    for (std::size_t k = 0; k < model.w.size(); ++k) {
        p[k] = dot(model.w[k].data(), features.data(), std::min(model.w[k].size(), features.size()));
        if (!std::isnan(p[k]) && p[k] > m) m = p[k];
    }
    float sum = 0.0f;
    for (float& v : p) {
        v = std::exp(v - m);
        sum += v;
    }
    std::size_t best = 0;
    float best_p = 0.0f;
    for (std::size_t k = 0; k < p.size(); ++k) {
        const float v = p[k] / sum;
        if (v > best_p) {
            best = k;
            best_p = v;
        }
    }
    return {best, best_p};
}

CategoryModel fit_category_model(std::span<const CategoryExample> examples) {
    constexpr std::size_t F = kCategoryFeatures;
    constexpr std::size_t K = kCategoryCount;
    // Rows padded with zeros to a multiple of eight: loops of a fixed length
    // that the optimiser turns into vector code without a remainder.
    constexpr std::size_t S = (F + 7) / 8 * 8;
    // One contiguous matrix of the features, each cut or padded, so an
    // epoch allocates nothing.
    std::vector<float> x(examples.size() * S, 0.0f);
    float total = 0.0f;
    for (std::size_t e = 0; e < examples.size(); ++e) {
        const auto& f = examples[e].features;
        std::copy_n(f.begin(), std::min(f.size(), F), x.begin() + static_cast<std::ptrdiff_t>(e * S));
        total += examples[e].weight;
    }
    if (!(total > kMinTotalWeight)) total = kMinTotalWeight;

    std::vector<float> w(K * S, 0.0f);
    std::vector<float> g(K * S);
    for (int epoch = 0; epoch < kEpochs; ++epoch) {
        std::fill(g.begin(), g.end(), 0.0f);
        for (std::size_t e = 0; e < examples.size(); ++e) {
            const float* xe = x.data() + e * S;
            std::array<float, K> p{};
            for (std::size_t k = 0; k < K; ++k) p[k] = dot_fixed<S>(w.data() + k * S, xe);
            softmax(p, K);
            for (std::size_t k = 0; k < K; ++k) {
                const float gk = (p[k] - (k == examples[e].label ? 1.0f : 0.0f)) * examples[e].weight;
                axpy_fixed<S>(gk, xe, g.data() + k * S);
            }
        }
        for (std::size_t i = 0; i < K * S; ++i) w[i] -= kStep * (kPenalty * w[i] + g[i] / total);
    }

    CategoryModel model;
    model.w.resize(K);
    for (std::size_t k = 0; k < K; ++k)
        model.w[k].assign(w.begin() + static_cast<std::ptrdiff_t>(k * S),
                          w.begin() + static_cast<std::ptrdiff_t>(k * S + F));
    for (const auto& e : examples)
        if (e.decision) ++model.decisions;
    return model;
}

std::uint64_t count_correct_predictions(const CategoryModel& model, std::span<const CategoryExample> examples,
                                        std::span<const std::size_t> positions) {
    std::uint64_t correct = 0;
    for (std::size_t pos : positions) {
        if (pos >= examples.size()) continue;
        if (category_model_predict(model, examples[pos].features).first == examples[pos].label) ++correct;
    }
    return correct;
}

std::string category_model_json(const CategoryModel& model) {
    std::string out = R"({"w":[)";
    for (std::size_t k = 0; k < model.w.size(); ++k) {
        if (k) out += ',';
        out += '[';
        for (std::size_t i = 0; i < model.w[k].size(); ++i) {
            if (i) out += ',';
            write_number(out, model.w[k][i]);
        }
        out += ']';
    }
    fmt::format_to(std::back_inserter(out), R"(],"decisions":{},"pretrained":{}}})", model.decisions,
                   model.pretrained ? "true" : "false");
    return out;
}

std::size_t heuristic_of_features(std::span<const float> features) {
    if (features.size() < kCategoryVectorValues + kCategoryCount) return 0;
    for (std::size_t i = 0; i < kCategoryCount; ++i)
        if (features[kCategoryVectorValues + i] == 1.0f) return i;
    return 0;
}

bool category_prediction_accepted(std::size_t category, float probability, std::span<const float> features) {
    const bool header_said_primary =
        features.size() >= kCategoryVectorValues + kCategoryCount && features[kCategoryVectorValues] == 1.0f;
    if (category != 0 && header_said_primary) return probability >= 0.85f;
    return probability >= 0.6f;
}

std::string_view smart_category_name(std::size_t index) {
    static constexpr std::string_view names[] = {"primary", "newsletters", "promotions", "notifications"};
    return index < kCategoryCount ? names[index] : names[0];
}

std::optional<std::size_t> gmail_category_index(std::string_view gmail, std::size_t heuristic) {
    auto or_heuristic = [heuristic](std::size_t fallback) { return heuristic != 0 ? heuristic : fallback; };
    if (gmail == "primary") return 0;
    if (gmail == "promotions") return or_heuristic(2);
    if (gmail == "social" || gmail == "updates") return or_heuristic(3);
    if (gmail == "forums") return or_heuristic(1);
    return std::nullopt;
}

std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace velta::search
