#pragma once
// How far the program's categories agree with the provider's own, as one
// summary of a category comparison: the rates and the confusion matrix
// (rows: the provider's categories, cells: the program's).

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace velta {

struct CategoryAgreement {
    float primary_hidden = 0;  // share of the provider's primary mail put elsewhere
    float primary_noise = 0;
    float agreement = 0;
    std::vector<std::vector<std::uint64_t>> confusion;

    bool operator==(const CategoryAgreement&) const = default;
};

// A rate that is not a finite number is written as null.
template <>
struct json::Record<CategoryAgreement> {
    using A = CategoryAgreement;
    static constexpr std::string_view name = "CategoryAgreement";
    static constexpr auto fields = std::tuple{
        json::required("primaryHidden", &A::primary_hidden),
        json::required("primaryNoise", &A::primary_noise),
        json::required("agreement", &A::agreement),
        json::required("confusion", &A::confusion),
    };
};

// The comparison of one folder with the provider's categories: how many
// mails were compared, up to three examples per confusion cell ([sender,
// subject]), and the agreement of the header heuristic and of what is shown.
struct CategoryComparison {
    std::uint64_t compared = 0;
    std::uint64_t reclassified = 0;
    std::vector<std::vector<std::vector<std::vector<std::string>>>> examples;
    CategoryAgreement headers;
    CategoryAgreement current;

    bool operator==(const CategoryComparison&) const = default;
};

template <>
struct json::Record<CategoryComparison> {
    using C = CategoryComparison;
    static constexpr std::string_view name = "CategoryComparison";
    static constexpr auto fields = std::tuple{
        json::required("compared", &C::compared),
        json::required("reclassified", &C::reclassified),
        json::required("examples", &C::examples),
        json::required("headers", &C::headers),
        json::required("current", &C::current),
    };
};

}  // namespace velta
