/*
 * Measures how far the header guess and the shown category agree with Gmail's category for the
 * same uid. category_eval_compare walks the rows once, counts each matched mail in two confusion
 * matrices and keeps a few shortened examples, then evaluate_confusion reduces each matrix to
 * three shares.
 */
#include "search/category_evaluation.h"

namespace velta::search {

namespace {

// The first `n` Unicode scalar values of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
    // Only bytes that start a character are counted, and the loop stops at the start of character
    // n + 1, so continuation bytes stay with their character: "é1x" cut to 1 keeps 2 bytes.
    std::size_t count = 0, i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count == n) break;
        ++count;
    }
    return std::string(text.substr(0, i));
}

// An empty whole gives 0 instead of a division by zero, so a matrix without mail yields zero
// rates.
double share(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

std::vector<std::vector<std::uint64_t>> empty_confusion() {
    return std::vector<std::vector<std::uint64_t>>(std::size(kGmailCategories), std::vector<std::uint64_t>(4, 0));
}

}  // namespace

std::size_t smart_category_index(const std::optional<std::string>& name) {
    if (!name) return 0;
    if (*name == "newsletters") return 1;
    if (*name == "promotions") return 2;
    if (*name == "notifications") return 3;
    return 0;
}

CategoryAgreement evaluate_confusion(std::vector<std::vector<std::uint64_t>> c) {
    std::uint64_t total = 0;
    for (const auto& row : c)
        for (std::uint64_t n : row) total += n;
    std::uint64_t primary = 0;
    for (std::uint64_t n : c[0]) primary += n;
    CategoryAgreement a;
    a.primary_hidden = static_cast<float>(share(primary - c[0][0], primary));
    a.primary_noise = static_cast<float>(share(c[1][0] + c[2][0] + c[3][0] + c[4][0], total - primary));
    // Social and updates read as notifications, forums as newsletters.
    a.agreement = static_cast<float>(share(c[0][0] + c[1][2] + c[2][3] + c[3][3] + c[4][1], total));
    a.confusion = std::move(c);
    return a;
}

CategoryComparison category_eval_compare(const std::vector<storage::EffectiveCategoryRow>& rows,
                                         const std::map<std::uint32_t, std::size_t>& gmail) {
    CategoryComparison out;
    out.examples.assign(std::size(kGmailCategories), std::vector<std::vector<std::vector<std::string>>>(4));
    auto headers = empty_confusion();
    auto current = empty_confusion();
    for (const auto& row : rows) {
        const auto found = gmail.find(row.uid);
        // The index is checked here because it selects a row in examples and in both matrices.
        if (found == gmail.end() || found->second >= std::size(kGmailCategories)) continue;
        const std::size_t g = found->second;
        const std::size_t header = smart_category_index(row.category_auto);
        const std::size_t shown = smart_category_index(row.category);
        ++out.compared;
        auto& cell = out.examples[g][shown];
        if (cell.size() < kExamplesPerCell) cell.push_back({first_chars(row.sender, 60), first_chars(row.subject, 90)});
        ++headers[g][header];
        ++current[g][shown];
    }
    out.headers = evaluate_confusion(std::move(headers));
    out.current = evaluate_confusion(std::move(current));
    return out;
}

std::vector<std::pair<std::uint32_t, std::string>> gmail_category_pairs(const std::map<std::uint32_t, std::size_t>& gmail) {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    // std::map iterates by ascending uid, so the pairs come out sorted.
    for (const auto& [uid, index] : gmail)
        if (index < std::size(kGmailCategories)) out.emplace_back(uid, std::string(kGmailCategories[index]));
    return out;
}

}  // namespace velta::search
