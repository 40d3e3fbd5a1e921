// Category rule validity and evaluation.
#include <gtest/gtest.h>

#include "search/category_rules.h"

namespace velta::search {
namespace {

Rule rule(std::string match, std::vector<Condition> conds, std::string category = "newsletters") {
    return Rule{"r", std::move(match), std::move(conds), std::move(category)};
}

// A valid rule has 1 to 10 conditions with values of at most 200 characters, and its match word,
// fields and category must be spelled in the exact case.
TEST(CategoryRules, Validity) {
    EXPECT_TRUE(rule_is_valid(rule("all", {{"from", "x"}})));
    // Both upper limits at once. Below, 11 conditions fail, and so does a value of 199 letters
    // between two blanks: its 201 characters are counted before trimming.
    std::vector<Condition> ten(10, Condition{"subject", std::string(200, 'a')});
    EXPECT_TRUE(rule_is_valid(rule("any", ten)));
    for (const Rule& bad : {rule("all", {{"from", "x"}}, "Primary"), rule("ANY", {{"from", "x"}}),
                            rule("all", {}), rule("all", std::vector<Condition>(11, {"from", "x"})),
                            rule("all", {{"From", "x"}}), rule("all", {{"from", "   "}}),
                            rule("all", {{"from", " " + std::string(199, 'a') + " "}})})
        EXPECT_FALSE(rule_is_valid(bad));
    // An attachment condition tests only for presence, so it needs no value, while other fields
    // refuse a blank one.
    EXPECT_TRUE(rule_is_valid(rule("all", {{"attachment", ""}})));
}

// Values are trimmed and compared without case, accented letters included. "from" searches the
// address and the display name, and "domain" drops a leading @ and accepts a parent domain, so
// "@B.C" matches mail.b.c. A missing part or an unknown field makes the condition false.
TEST(CategoryRules, ConditionsMatch) {
    RuleTarget bob{"bob.martin@mail.b.c", "Bob Martin", "Votre FACTURE", "détails plus bas", true};
    RuleTarget anon{"noat", std::nullopt, std::nullopt, std::nullopt, false};
    struct Case { Condition c; const RuleTarget* t; bool yes; };
    const Case cases[] = {
        {{"subject", " facture "}, &bob, true},
        {{"from", "martin"}, &bob, true},
        {{"from", "Bob M"}, &bob, true},
        {{"domain", "@B.C"}, &bob, true},
        {{"domain", "c"}, &bob, true},
        {{"domain", "ab.c"}, &bob, false},
        {{"domain", "b.c"}, &anon, false},
        {{"body", "DÉTAILS"}, &bob, true},
        {{"body", "x"}, &anon, false},
        {{"attachment", "whatever"}, &bob, true},
        {{"attachment", ""}, &anon, false},
        {{"header", "x"}, &bob, false},
    };
    for (const Case& k : cases) EXPECT_EQ(rule_condition_matches(k.c, *k.t), k.yes) << k.c.field << " " << k.c.value;
}

TEST(CategoryRules, FirstMatchingRuleDecides) {
    RuleTarget mail{"a@shop.example", "Shop", "Soldes", std::nullopt, false};
    // The first rule needs both conditions and fails on the subject. The second needs one and
    // decides, so the third is not reached although it matches too.
    std::vector<Rule> rules = {rule("all", {{"from", "shop"}, {"subject", "absent"}}, "promotions"),
                               rule("any", {{"from", "shop"}, {"subject", "absent"}}, "newsletters"),
                               rule("all", {{"from", "shop"}}, "notifications")};
    EXPECT_EQ(first_matching_rule_category(rules, mail), std::optional<std::string_view>("newsletters"));
    // Both rules match this mail, yet neither "archive" nor the "primary" after it comes out.
    std::vector<Rule> odd = {rule("all", {{"from", "shop"}}, "archive"), rule("all", {{"from", "shop"}}, "primary")};
    EXPECT_EQ(first_matching_rule_category(odd, mail), std::nullopt);
    // With no conditions, "all" holds and "any" does not. The evaluation does not ask
    // rule_is_valid, which refuses such rules, so callers must check validity themselves.
    EXPECT_EQ(first_matching_rule_category({rule("all", {})}, mail), std::optional<std::string_view>("newsletters"));
    EXPECT_EQ(first_matching_rule_category({rule("any", {})}, mail), std::nullopt);
}

}  // namespace
}  // namespace velta::search
