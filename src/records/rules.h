#pragma once
// Category rules with their conditions, and the small request records that
// the front end sends with searches, list imports and conversation paging.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "json/value.h"

namespace velta {

// One test made on a mail: `field` is from, body, subject, domain or attachment.
struct Condition {
    std::string field;
    std::string value;

    bool operator==(const Condition&) const = default;
};

// A user's category rule; `match` "any" needs one condition, anything else all.
struct Rule {
    std::string id;
    std::string match = "all";
    std::vector<Condition> conditions;
    std::string category;

    bool operator==(const Rule&) const = default;
};

struct SearchRequest {
    std::string query;
    std::optional<std::string> account_id;
    std::optional<std::string> folder;
    std::optional<std::uint32_t> limit;

    bool operator==(const SearchRequest&) const = default;
};

// The category rules kept in the synced preferences ("categoryRules"): an
// element that does not read as a rule is skipped, and at most the first
// 200 rules that read are kept.
inline constexpr std::size_t kMaxCategoryRules = 200;
std::vector<Rule> category_rules_from_prefs(const json::Value& prefs);

// One subscriber of a list import.
struct ImportRow {
    std::string email;
    std::optional<std::string> name;

    bool operator==(const ImportRow&) const = default;
};

template <>
struct json::Record<Condition> {
    static constexpr std::string_view name = "Condition";
    static constexpr auto fields = std::tuple{
        json::required("field", &Condition::field),
        json::defaulted("value", &Condition::value),
    };
};

template <>
struct json::Record<Rule> {
    static constexpr std::string_view name = "Rule";
    static constexpr auto fields = std::tuple{
        json::defaulted("id", &Rule::id),
        json::defaulted("match", &Rule::match),
        json::required("conditions", &Rule::conditions),
        json::required("category", &Rule::category),
    };
};

template <>
struct json::Record<SearchRequest> {
    static constexpr std::string_view name = "SearchRequest";
    static constexpr auto fields = std::tuple{
        json::required("query", &SearchRequest::query),
        json::optional("accountId", &SearchRequest::account_id),
        json::optional("folder", &SearchRequest::folder),
        json::optional("limit", &SearchRequest::limit),
    };
};

template <>
struct json::Record<ImportRow> {
    static constexpr std::string_view name = "ImportRow";
    static constexpr auto fields = std::tuple{
        json::required("email", &ImportRow::email),
        // Sent on to the lists service without a name rather than a null one.
        json::defaulted("name", &ImportRow::name).omit_if_absent(),
    };
};

}  // namespace velta
