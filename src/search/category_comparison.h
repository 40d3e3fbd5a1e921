#pragma once
// How the program's categories of one folder agree with the categories
// Gmail gives the same messages: the confusion of the header guess and of
// the category the user sees, the rates drawn from them and a few examples
// per cell.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records/category_agreement.h"
#include "storage/db/categories.h"

namespace velta::search {

// In the order Gmail's searches are made; the index is the map's value.
inline constexpr const char* kGmailCategories[] = {"primary", "promotions", "social", "updates", "forums"};
inline constexpr std::size_t kGmailCategoryCount = 5;
inline constexpr std::size_t kSmartCategoryCount = 4;
inline constexpr std::size_t kExamplesPerCell = 3;

// "newsletters" 1, "promotions" 2, "notifications" 3, anything else 0.
std::size_t smart_category_index(const std::optional<std::string>& name);

struct GmailComparison {
    std::uint64_t compared = 0;
    // [Gmail index][current index]: (sender cut to 60 characters, subject to 90).
    std::vector<std::vector<std::vector<std::pair<std::string, std::string>>>> examples;
    CategoryAgreement headers;
    CategoryAgreement current;
};

GmailComparison category_eval_compare(const std::vector<storage::EffectiveCategoryRow>& rows,
                                      const std::unordered_map<std::uint32_t, std::size_t>& gmail);
// (UID, Gmail category name), in the map's order.
std::vector<std::pair<std::uint32_t, std::string>> gmail_category_pairs(
    const std::unordered_map<std::uint32_t, std::size_t>& gmail);

}  // namespace velta::search
