#pragma once
// How the program's categories compare with Gmail's own for the same mail:
// the confusion of the header heuristic and of the shown category against
// Gmail's five categories, with a few example mails per cell.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/category_agreement.h"
#include "storage/db/categories.h"

namespace velta::search {

inline constexpr std::string_view kGmailCategories[] = {"primary", "promotions", "social", "updates", "forums"};
inline constexpr std::size_t kExamplesPerCell = 3;

// "newsletters" 1, "promotions" 2, "notifications" 3; anything else 0.
std::size_t smart_category_index(const std::optional<std::string>& name);

// The measures of one confusion matrix (5 Gmail rows of 4 smart counts).
CategoryAgreement evaluate_confusion(std::vector<std::vector<std::uint64_t>> confusion);

// `gmail`: uid to Gmail category index (0..4); rows of other uids are left out.
CategoryComparison category_eval_compare(const std::vector<storage::EffectiveCategoryRow>& rows,
                                         const std::map<std::uint32_t, std::size_t>& gmail);

// Each entry as (uid, Gmail category name), in the map's order.
std::vector<std::pair<std::uint32_t, std::string>> gmail_category_pairs(const std::map<std::uint32_t, std::size_t>& gmail);

}  // namespace velta::search
