#include "search/category_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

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

// Eight floats as one value: GCC keeps these in vector registers (one
// AVX2 register, or two SSE ones), where arrays indexed in loops were
// spilled to the stack. Each lane is plain single-precision arithmetic.
using Lanes = float __attribute__((vector_size(32)));

// Unaligned loads and stores; macros, since a function taking or giving a
// 32-byte vector by value has another ABI with and without AVX.
#define VELTA_LOAD_LANES(v, p) std::memcpy(&(v), (p), sizeof(Lanes))
#define VELTA_STORE_LANES(p, v) std::memcpy((p), &(v), sizeof(Lanes))

// The four categories' dot products with one row, in one loop: four
// independent chains of additions, eight running sums each, reduced
// pairwise. Written out per category: indexed accumulators stayed on the
// stack.
template <std::size_t N>
[[gnu::always_inline]] inline void dots_fixed(const float* __restrict w, const float* __restrict x,
                                              std::array<float, 4>& out) {
    static_assert(N % 8 == 0);
    Lanes a0{}, a1{}, a2{}, a3{};
    for (std::size_t i = 0; i < N; i += 8) {
        Lanes xv, w0, w1, w2, w3;
        VELTA_LOAD_LANES(xv, x + i);
        VELTA_LOAD_LANES(w0, w + i);
        VELTA_LOAD_LANES(w1, w + N + i);
        VELTA_LOAD_LANES(w2, w + 2 * N + i);
        VELTA_LOAD_LANES(w3, w + 3 * N + i);
        a0 += w0 * xv;
        a1 += w1 * xv;
        a2 += w2 * xv;
        a3 += w3 * xv;
    }
    auto sum = [](const Lanes& a) { return ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7])); };
    out = {sum(a0), sum(a1), sum(a2), sum(a3)};
}

// y_k += a_k * x for the four rows of y at once, x read once.
template <std::size_t N>
[[gnu::always_inline]] inline void axpys_fixed(const std::array<float, 4>& a, const float* __restrict x,
                                               float* __restrict y) {
    static_assert(N % 8 == 0);
    const Lanes b0 = a[0] - Lanes{}, b1 = a[1] - Lanes{}, b2 = a[2] - Lanes{}, b3 = a[3] - Lanes{};
    for (std::size_t i = 0; i < N; i += 8) {
        Lanes xv, y0, y1, y2, y3;
        VELTA_LOAD_LANES(xv, x + i);
        VELTA_LOAD_LANES(y0, y + i);
        VELTA_LOAD_LANES(y1, y + N + i);
        VELTA_LOAD_LANES(y2, y + 2 * N + i);
        VELTA_LOAD_LANES(y3, y + 3 * N + i);
        y0 += b0 * xv;
        y1 += b1 * xv;
        y2 += b2 * xv;
        y3 += b3 * xv;
        VELTA_STORE_LANES(y + i, y0);
        VELTA_STORE_LANES(y + N + i, y1);
        VELTA_STORE_LANES(y + 2 * N + i, y2);
        VELTA_STORE_LANES(y + 3 * N + i, y3);
    }
}

#undef VELTA_LOAD_LANES
#undef VELTA_STORE_LANES

// Softmax of `scores` in place; NaN scores are ignored for the maximum.
template <std::size_t N>
[[gnu::always_inline]] inline void softmax(std::array<float, N>& scores, std::size_t n) {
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

namespace {

constexpr std::size_t kFitF = kCategoryFeatures;
constexpr std::size_t kFitK = kCategoryCount;
static_assert(kFitK == 4, "the fitting kernel is written out for four categories");
// Rows padded with zeros to a multiple of eight: loops of a fixed length
// that the optimiser turns into vector code without a remainder.
constexpr std::size_t kFitS = (kFitF + 7) / 8 * 8;

// One epoch's gradients of every model, example by example: each row of
// the features is read once from memory for all the models, which share
// nearly every example (the folds leave out a handful). The sums run in
// the order of a single fit, so each model comes out as if fitted alone.
__attribute__((target_clones("avx2", "default"))) void epoch_gradients(
    const float* __restrict x, const std::uint8_t* labels, const float* weights, std::size_t n,
    const float* __restrict w, float* __restrict g,
    const std::uint8_t* const* skip, std::size_t models) {
    for (std::size_t e = 0; e < n; ++e) {
        const float* xe = x + e * kFitS;
        for (std::size_t m = 0; m < models; ++m) {
            if (skip[m][e]) continue;
            const float* wm = w + m * kFitK * kFitS;
            float* gm = g + m * kFitK * kFitS;
            std::array<float, kFitK> p{};
            dots_fixed<kFitS>(wm, xe, p);
            softmax(p, kFitK);
            std::array<float, kFitK> gk{};
            for (std::size_t k = 0; k < kFitK; ++k) gk[k] = (p[k] - (k == labels[e] ? 1.0f : 0.0f)) * weights[e];
            axpys_fixed<kFitS>(gk, xe, gm);
        }
    }
}

}  // namespace

std::vector<CategoryModel> fit_category_models(std::span<const CategoryExample> examples,
                                               std::span<const std::vector<std::size_t>> left_out) {
    constexpr std::size_t F = kFitF, K = kFitK, S = kFitS;
    const std::size_t n = examples.size(), models = left_out.size();
    // One contiguous matrix of the features, each cut or padded, so an
    // epoch allocates nothing.
    std::vector<float> x(n * S, 0.0f);
    std::vector<std::uint8_t> labels(n);
    std::vector<float> weights(n);
    for (std::size_t e = 0; e < n; ++e) {
        const auto& f = examples[e].features;
        std::copy_n(f.begin(), std::min(f.size(), F), x.begin() + static_cast<std::ptrdiff_t>(e * S));
        labels[e] = examples[e].label;
        weights[e] = examples[e].weight;
    }
    std::vector<std::vector<std::uint8_t>> skip(models, std::vector<std::uint8_t>(n, 0));
    std::vector<const std::uint8_t*> skip_rows(models);
    std::vector<float> totals(models, 0.0f);
    for (std::size_t m = 0; m < models; ++m) {
        for (std::size_t pos : left_out[m])
            if (pos < n) skip[m][pos] = 1;
        skip_rows[m] = skip[m].data();
        // Summed in example order, as a fit on the remaining examples alone would.
        for (std::size_t e = 0; e < n; ++e)
            if (!skip[m][e]) totals[m] += weights[e];
        if (!(totals[m] > kMinTotalWeight)) totals[m] = kMinTotalWeight;
    }

    std::vector<float> w(models * K * S, 0.0f);
    std::vector<float> g(models * K * S);
    for (int epoch = 0; epoch < kEpochs; ++epoch) {
        std::fill(g.begin(), g.end(), 0.0f);
        epoch_gradients(x.data(), labels.data(), weights.data(), n, w.data(), g.data(), skip_rows.data(), models);
        for (std::size_t m = 0; m < models; ++m)
            for (std::size_t i = m * K * S; i < (m + 1) * K * S; ++i)
                w[i] -= kStep * (kPenalty * w[i] + g[i] / totals[m]);
    }

    std::vector<CategoryModel> out(models);
    for (std::size_t m = 0; m < models; ++m) {
        CategoryModel& model = out[m];
        model.w.resize(K);
        for (std::size_t k = 0; k < K; ++k) {
            const auto row = w.begin() + static_cast<std::ptrdiff_t>((m * K + k) * S);
            model.w[k].assign(row, row + static_cast<std::ptrdiff_t>(F));
        }
        for (std::size_t e = 0; e < n; ++e)
            if (examples[e].decision && !skip[m][e]) ++model.decisions;
    }
    return out;
}

CategoryModel fit_category_model(std::span<const CategoryExample> examples) {
    const std::vector<std::size_t> none;
    return std::move(fit_category_models(examples, std::span(&none, 1)).front());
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
