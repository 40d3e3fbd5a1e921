/*
 * Cross-tabulates Gmail's category against the program's own for messages known to both sides,
 * once by category_auto and once by category. category_eval_compare fills two matrices of counts,
 * rows by Gmail index and columns by smart index, and evaluate turns each into rates. The order of
 * kGmailCategories, the numbers from smart_category_index and the fixed cells read in evaluate
 * depend on each other and have to change together.
 */
#include "search/category_comparison.h"

#include <unicode/utf8.h>

namespace velta::search {

namespace {

// U8_FWD_1 moves i over one code point at a time, so a well-formed character is not split: "añb"
// cut to 2 keeps 3 bytes.
std::string first_chars(const std::string& s, std::size_t n) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const std::int32_t len = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    for (std::size_t k = 0; k < n && i < len; ++k) U8_FWD_1(p, i, len);
    return s.substr(0, static_cast<std::size_t>(i));
}

using Matrix = std::vector<std::vector<std::uint64_t>>;

CategoryAgreement evaluate(Matrix c) {
    std::uint64_t total = 0, primary = 0;
    for (std::size_t g = 0; g < c.size(); ++g)
        for (std::size_t s = 0; s < c[g].size(); ++s) {
            total += c[g][s];
            if (g == 0) primary += c[g][s];
        }
    CategoryAgreement a;
    // A primary row of 8, 1, 1, 0 gives (10 - 8) / 10 = 0.2. Without primary mail the field keeps
    // its initial value.
    if (primary) a.primary_hidden = static_cast<float>(primary - c[0][0]) / static_cast<float>(primary);
    if (total != primary)
        a.primary_noise = static_cast<float>(c[1][0] + c[2][0] + c[3][0] + c[4][0]) / static_cast<float>(total - primary);
    // primary-primary, promotions-promotions, social and updates-notifications, forums-newsletters.
    if (total)
        a.agreement = static_cast<float>(c[0][0] + c[1][2] + c[2][3] + c[3][3] + c[4][1]) / static_cast<float>(total);
    a.confusion = std::move(c);
    return a;
}

}  // namespace

std::size_t smart_category_index(const std::optional<std::string>& name) {
    if (!name) return 0;
    if (*name == "newsletters") return 1;
    if (*name == "promotions") return 2;
    if (*name == "notifications") return 3;
    return 0;
}

GmailComparison category_eval_compare(const std::vector<storage::EffectiveCategoryRow>& rows,
                                      const std::unordered_map<std::uint32_t, std::size_t>& gmail) {
    GmailComparison out;
    out.examples.assign(kGmailCategoryCount, std::vector<std::vector<std::pair<std::string, std::string>>>(kSmartCategoryCount));
    Matrix headers(kGmailCategoryCount, std::vector<std::uint64_t>(kSmartCategoryCount, 0));
    Matrix current = headers;
    for (const auto& row : rows) {
        auto it = gmail.find(row.uid);
        // Tested before anything is counted, so g is a valid row below and compared equals the sum
        // of either matrix.
        if (it == gmail.end() || it->second >= kGmailCategoryCount) continue;
        ++out.compared;
        const std::size_t g = it->second;
        const std::size_t h = smart_category_index(row.category_auto);
        const std::size_t now = smart_category_index(row.category);
        auto& cell = out.examples[g][now];
        // Examples are filed under the current category, not the header guess, and the earliest
        // rows fill the cell.
        if (cell.size() < kExamplesPerCell) cell.emplace_back(first_chars(row.sender, 60), first_chars(row.subject, 90));
        ++headers[g][h];
        ++current[g][now];
    }
    out.headers = evaluate(std::move(headers));
    out.current = evaluate(std::move(current));
    return out;
}

std::vector<std::pair<std::uint32_t, std::string>> gmail_category_pairs(
    const std::unordered_map<std::uint32_t, std::size_t>& gmail) {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    out.reserve(gmail.size());
    for (const auto& [uid, index] : gmail)
        if (index < kGmailCategoryCount) out.emplace_back(uid, kGmailCategories[index]);
    return out;
}

}  // namespace velta::search
