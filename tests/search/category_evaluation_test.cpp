/*
 * Scores two ways of sorting the same mails, the header verdict and the category now shown,
 * against the categories Gmail gave them. The tests hand category_eval_compare a list of rows and
 * a map from uid to Gmail index, and a row counts only if its uid is in that map. Confusion and
 * example tables have a row for each Gmail index and a column for each shown category: 0 primary,
 * 1 newsletters, 2 promotions, 3 notifications.
 */
#include "search/category_evaluation.h"

#include <gtest/gtest.h>

#include "json/convert.h"

namespace velta::search {
namespace {

// The sender is built from the uid, so an example in a result can be traced back to its row. A
// header of nullopt stands for a mail without a header verdict.
storage::EffectiveCategoryRow row(std::uint32_t uid, std::optional<std::string> header, std::string shown,
                                  std::string subject = "s") {
    return {uid, std::move(header), std::move(shown), "sender " + std::to_string(uid), std::move(subject)};
}

// With nothing compared, the shares would divide by zero. They must come out as 0, since NaN would
// fail these checks, and the tables must keep their full 5 by 4 shape.
TEST(CategoryEvaluation, EmptyMapGivesZerosEverywhere) {
    const auto c = category_eval_compare({row(1, "promotions", "promotions")}, {});
    EXPECT_EQ(c.compared, 0u);
    for (const auto* e : {&c.headers, &c.current}) {
        EXPECT_EQ(e->primary_hidden, 0.0f);
        EXPECT_EQ(e->primary_noise, 0.0f);
        EXPECT_EQ(e->agreement, 0.0f);
        ASSERT_EQ(e->confusion.size(), 5u);
        for (const auto& r : e->confusion) EXPECT_EQ(r, std::vector<std::uint64_t>(4, 0));
    }
    ASSERT_EQ(c.examples.size(), 5u);
    for (const auto& r : c.examples) {
        ASSERT_EQ(r.size(), 4u);
        for (const auto& cell : r) EXPECT_TRUE(cell.empty());
    }
    // rfind with position 0 matches only at the very start, so this checks a prefix: the key
    // order, and shares written as 0.0 while counts stay whole numbers.
    EXPECT_EQ(json::to_text(c.current).rfind(R"({"primaryHidden":0.0,"primaryNoise":0.0,"agreement":0.0,"confusion":[[0,0,0,0],)", 0),
              0u)
        << json::to_text(c.current);
}

TEST(CategoryEvaluation, MeasuresOfTheTwoPointsOfView) {
    std::vector<storage::EffectiveCategoryRow> rows;
    std::map<std::uint32_t, std::size_t> gmail;
    // Ten Gmail-primary mails, two shown as promotions; headers had none,
    // or "primary", which both count as primary.
    for (std::uint32_t uid = 1; uid <= 10; ++uid) {
        rows.push_back(row(uid, uid % 2 ? std::nullopt : std::optional<std::string>("primary"),
                           uid <= 2 ? "promotions" : "primary"));
        gmail[uid] = 0;
    }
    const auto only_primary = category_eval_compare(rows, gmail);
    EXPECT_EQ(only_primary.compared, 10u);
    EXPECT_FLOAT_EQ(only_primary.current.primary_hidden, 0.2f);
    EXPECT_EQ(only_primary.current.primary_noise, 0.0f);  // nothing outside primary
    EXPECT_FLOAT_EQ(only_primary.current.agreement, 0.8f);
    EXPECT_EQ(only_primary.headers.confusion[0][0], 10u);
    EXPECT_EQ(only_primary.headers.primary_hidden, 0.0f);

    // Updates read as notifications agree; as newsletters they do not. A
    // mail left in primary that Gmail files elsewhere is noise.
    rows.push_back(row(11, "notifications", "notifications"));
    rows.push_back(row(12, "newsletters", "newsletters"));
    rows.push_back(row(13, std::nullopt, "primary"));
    rows.push_back(row(14, "newsletters", "newsletters"));
    rows.push_back(row(99, std::nullopt, "primary"));  // not compared
    gmail[11] = 3;
    gmail[12] = 3;
    gmail[13] = 1;
    gmail[14] = 4;
    const auto mixed = category_eval_compare(rows, gmail);
    EXPECT_EQ(mixed.compared, 14u);
    EXPECT_FLOAT_EQ(mixed.current.agreement, 10.0f / 14.0f);  // 8 primary, updates→notifications, forums→newsletters
    // Of the four mails Gmail files outside primary, uids 11 to 14, only 13 is shown as primary.
    EXPECT_FLOAT_EQ(mixed.current.primary_noise, 1.0f / 4.0f);
    // Uid 12 lands in column 1 and uid 11 in column 3.
    EXPECT_EQ(mixed.current.confusion[3], (std::vector<std::uint64_t>{0, 1, 0, 1}));
    EXPECT_EQ(mixed.current.confusion[4], (std::vector<std::uint64_t>{0, 1, 0, 0}));
}

TEST(CategoryEvaluation, ExamplesKeepThreePerCellCutToTheirLength) {
    std::vector<storage::EffectiveCategoryRow> rows;
    std::map<std::uint32_t, std::size_t> gmail;
    const std::string long_subject = std::string(100, 'a') + "é" + std::string(19, 'b');
    for (std::uint32_t uid = 1; uid <= 5; ++uid) {
        rows.push_back(row(uid, std::nullopt, "promotions", uid == 1 ? long_subject : "s"));
        gmail[uid] = 1;
    }
    // The cut counts characters, not bytes: 59 letters plus the two-byte ü make 60 characters in
    // 61 bytes, and cutting at 60 bytes would split the ü.
    rows[0].sender = std::string(59, 's') + "ü" + "tail";
    const auto c = category_eval_compare(rows, gmail);
    const auto& cell = c.examples[1][2];
    ASSERT_EQ(cell.size(), 3u);
    EXPECT_EQ(cell[0][0], std::string(59, 's') + "ü");
    EXPECT_EQ(cell[0][1], std::string(90, 'a'));
    // The first three rows in input order are kept, so uids 4 and 5 leave no example.
    EXPECT_EQ(cell[2][0], "sender 3");
    EXPECT_EQ(gmail_category_pairs({{4, 2}, {7, 0}}),
              (std::vector<std::pair<std::uint32_t, std::string>>{{4, "social"}, {7, "primary"}}));
}

}  // namespace
}  // namespace velta::search
