#pragma once
// What the smart categories report: the statistics of the last training
// (also kept in the settings), the feature's status, and the preview of a
// category rule.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "json/record.h"
#include "json/value.h"

namespace velta {

// Statistics of the last training of the category model. Accuracies are
// fractions from 0 to 1; one not measured, or not finite, is written null.
struct SmartStats {
    std::uint64_t decisions = 0;
    std::optional<float> heuristic_accuracy;
    std::optional<float> model_accuracy;
    bool active = false;
    std::uint64_t predicted = 0;
    std::uint64_t gmail_examples = 0;
    std::uint64_t gmail_holdout = 0;
    std::optional<float> gmail_heuristic_accuracy;
    std::optional<float> gmail_model_accuracy;
    bool pretrained = false;

    bool operator==(const SmartStats&) const = default;
};

struct SmartCategoriesStatus {
    bool enabled = false;
    bool installed = false;
    std::int64_t vectors = 0;
    std::int64_t pending = 0;
    json::Value stats;  // as stored, written back with sorted keys; null when none

    bool operator==(const SmartCategoriesStatus&) const = default;
};

// One matching mail of a rule preview, written as [sender, subject].
struct RuleSample {
    std::string sender;   // the stored name, else the address
    std::string subject;  // empty when none

    bool operator==(const RuleSample&) const = default;
};

struct RulePreview {
    std::uint64_t count = 0;
    std::vector<RuleSample> samples;  // the newest matches first, at most five

    bool operator==(const RulePreview&) const = default;
};

// The stored statistics as a value: null when the setting is absent or is
// not JSON, any JSON as it stands otherwise.
json::Value stored_stats(std::optional<std::string_view> setting);

// Only the exact setting text "on" enables the smart categories.
inline bool smart_categories_enabled(std::optional<std::string_view> setting) {
    return setting && *setting == "on";
}

template <>
struct json::Record<SmartStats> {
    using S = SmartStats;
    static constexpr std::string_view name = "SmartStats";
    static constexpr auto fields = std::tuple{
        json::required("decisions", &S::decisions),
        json::optional("heuristicAccuracy", &S::heuristic_accuracy),
        json::optional("modelAccuracy", &S::model_accuracy),
        json::required("active", &S::active),
        json::required("predicted", &S::predicted),
        json::required("gmailExamples", &S::gmail_examples),
        json::required("gmailHoldout", &S::gmail_holdout),
        json::optional("gmailHeuristicAccuracy", &S::gmail_heuristic_accuracy),
        json::optional("gmailModelAccuracy", &S::gmail_model_accuracy),
        json::required("pretrained", &S::pretrained),
    };
};

template <>
struct json::Record<SmartCategoriesStatus> {
    using S = SmartCategoriesStatus;
    static constexpr std::string_view name = "SmartCategoriesStatus";
    static constexpr auto fields = std::tuple{
        json::required("enabled", &S::enabled),
        json::required("installed", &S::installed),
        json::required("vectors", &S::vectors),
        json::required("pending", &S::pending),
        json::defaulted("stats", &S::stats),
    };
};

template <>
struct json::Codec<RuleSample> {
    using Text = json::Codec<std::string>;
    static std::string expected() { return "a sender and a subject"; }
    static bool read(json::TextReader& r, RuleSample& out) {
        std::vector<std::string> v;
        if (!json::Codec<std::vector<std::string>>::read(r, v)) return false;
        if (v.size() != 2) return r.fail(json::msg::invalid_length(v.size(), expected()));
        out = {std::move(v[0]), std::move(v[1])};
        return true;
    }
    template <bool Owned>
    static bool read_value(json::ValueRef<Owned> value, RuleSample& out, json::Failure& f) {
        std::vector<std::string> v;
        if (!json::Codec<std::vector<std::string>>::template read_value<Owned>(value, v, f)) return false;
        if (v.size() != 2) {
            f.set(json::msg::invalid_length(v.size(), expected()));
            return false;
        }
        out = {std::move(v[0]), std::move(v[1])};
        return true;
    }
    static void write(json::Writer& w, const RuleSample& s) {
        w.begin_array();
        w.string(s.sender);
        w.string(s.subject);
        w.end_array();
    }
    static json::Value to_value(const RuleSample& s) { return json::Value(json::Array{s.sender, s.subject}); }
};

template <>
struct json::Record<RulePreview> {
    static constexpr std::string_view name = "RulePreview";
    static constexpr auto fields = std::tuple{
        json::required("count", &RulePreview::count),
        json::required("samples", &RulePreview::samples),
    };
};

}  // namespace velta
