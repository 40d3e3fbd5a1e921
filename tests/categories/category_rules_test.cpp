// Category rule validity and evaluation.
#include <gtest/gtest.h>

#include <string>

#include "text/unicode_text.h"
#include "categories/category_rules.h"

namespace velta::search {
namespace {

Rule rule(std::string match, std::vector<Condition> conds, std::string category = "newsletters") {
    return Rule{"r", std::move(match), std::move(conds), std::move(category)};
}

TEST(CategoryRules, Validity) {
    EXPECT_TRUE(rule_is_valid(rule("all", {{"from", "x"}})));
    // Both limits are met exactly here: ten conditions, each with a value of 200 characters.
    std::vector<Condition> ten(10, Condition{"subject", std::string(200, 'a')});
    EXPECT_TRUE(rule_is_valid(rule("any", ten)));
    // Each rule breaks one requirement. Category, match and field names are compared with their
    // case, so "Primary", "ANY" and "From" fail. The last value is 201 characters with its two
    // spaces and 199 without them, so the length is measured before trimming.
    for (const Rule& bad : {rule("all", {{"from", "x"}}, "Primary"), rule("ANY", {{"from", "x"}}),
                            rule("all", {}), rule("all", std::vector<Condition>(11, {"from", "x"})),
                            rule("all", {{"From", "x"}}), rule("all", {{"from", "   "}}),
                            rule("all", {{"from", " " + std::string(199, 'a') + " "}})})
        EXPECT_FALSE(rule_is_valid(bad));
    EXPECT_TRUE(rule_is_valid(rule("all", {{"attachment", ""}})));
}

TEST(CategoryRules, ConditionsMatch) {
    // The values stand in the order sender address, sender name, subject, body and attachment
    // flag. anon has an address without an @, hence no domain to match, and an empty optional in
    // each other text field.
    RuleTarget bob{"bob.martin@mail.b.c", "Bob Martin", "Votre FACTURE", "détails plus bas", true};
    RuleTarget anon{"noat", std::nullopt, std::nullopt, std::nullopt, false};
    struct Case { Condition c; const RuleTarget* t; bool yes; };
    // A domain condition also covers subdomains: "@B.C" loses its @ and its capitals and then
    // matches the end of mail.b.c, as the bare "c" does. An attachment condition ignores its value
    // and looks at the flag alone, and an unknown field such as "header" matches nothing.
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

// Conditions are mostly answered from the field's ASCII letters lowered
// alone; the answer must be the one of the full lower case in every case.
TEST(CategoryRules, ContainmentAgreesWithTheFullLowerCase) {
    const std::string long_field = std::string(1100, 'x') + "FACTURE @[";
    const std::optional<std::string_view> fields[] = {
        "Votre FACTURE n° 12",
        "\u212Aelvin et Cie",         // the Kelvin sign lowers to an ASCII k
        "D\u0130YARBAKIR ofisi",      // dotted capital I: an i and a combining dot
        "Die GR\u00d6SSE z\u00e4hlt",
        "\u039f\u0394\u039f\u03a3 \u03a3\u03b1",  // final sigma
        "xAAAByz",  // the match starts on the second of three candidates
        "Q@[`{Z~A\u00c9z@AZ[",  // the bytes around A-Z and a-z, eight at a time and in the tail
        long_field,                // searched in place, not through the buffer
        "",
        std::nullopt,
    };
    const std::string values[] = {"facture", " FACTURE N\u00b0 ", "kelvin", "k", "di", "i\u0307y", "iyar",
                                  "gr\u00f6", "gr\u00f6sse", "\u00e4h", "\u00f6", "\u03bf\u03c2", "\u03c3",
                                  "z\u00e4hlt!", "aab", "AABY", "@[", "`{", "z~a\u00e9", "z@az[", "", "  "};
    for (const auto& field : fields)
        for (const std::string& value : values) {
            SCOPED_TRACE(std::string(field.value_or("(none)")) + " / " + value);
            // The expected answer is worked out the slow way: trim the value, lower value and
            // field in full, then search for a plain substring. Values that trim to nothing are
            // found at position 0, so they match any field that is present, even an empty one, but
            // not an absent one.
            const std::string wanted = mail::unicode_lower(mail::trim_unicode_space(value));
            const bool expected = field && mail::unicode_lower(*field).find(wanted) != std::string::npos;
            for (const char* name : {"subject", "body", "from"}) {
                // Just one field is filled per round, so a hit can come from nowhere else. For
                // "from" it is the name, with the address left unset.
                RuleTarget t;
                if (std::string_view(name) == "subject") t.subject = field;
                else if (std::string_view(name) == "body") t.body = field;
                else t.from_name = field;
                EXPECT_EQ(rule_condition_matches({name, value}, t), expected) << name;
            }
        }
    // These answers are written out by hand, so they hold even if unicode_lower itself went wrong.
    // "diy" must fail because the dotted capital lowers to an i followed by a combining dot, which
    // stands between the i and the y.
    RuleTarget kelvin{std::nullopt, std::nullopt, "\u212Aelvin", std::nullopt, false};
    EXPECT_TRUE(rule_condition_matches({"subject", "kel"}, kelvin));
    RuleTarget dotted{std::nullopt, std::nullopt, "D\u0130YAR", std::nullopt, false};
    EXPECT_TRUE(rule_condition_matches({"subject", "di"}, dotted));
    EXPECT_FALSE(rule_condition_matches({"subject", "diy"}, dotted));
}

// What the ASCII shortcut above rests on: apart from U+0130 and U+212A, no
// code point lowers to ASCII bytes or to nothing.
TEST(CategoryRules, OnlyTwoCodePointsLowerToAscii) {
    std::vector<std::uint32_t> exceptions;
    for (std::uint32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
        // Surrogates have no valid UTF-8 form, so they are skipped.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string utf8;
        // The code point is encoded by hand in two, three or four bytes. U+0130 gives C4 B0: 0x130
        // >> 6 is 4, and the low six bits are 0x30. U+212A gives E2 84 AA.
        if (cp < 0x800) {
            utf8 = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        } else if (cp < 0x10000) {
            utf8 = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (cp & 0x3F))};
        } else {
            utf8 = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        }
        const std::string lower = mail::unicode_lower(utf8);
        // In UTF-8 every byte of a multi-byte character is 0x80 or higher, so one lower byte
        // proves an ASCII character in the result. An empty result counts as well, since a
        // vanishing character would bring its neighbours together and could create a match.
        bool ascii = lower.empty();
        for (char ch : lower) ascii = ascii || static_cast<unsigned char>(ch) < 0x80;
        if (ascii) exceptions.push_back(cp);
    }
    EXPECT_EQ(exceptions, (std::vector<std::uint32_t>{0x130, 0x212A}));
}

TEST(CategoryRules, FirstMatchingRuleDecides) {
    RuleTarget mail{"a@shop.example", "Shop", "Soldes", std::nullopt, false};
    // The first rule fails because "absent" is not in the subject. The second needs only one hit
    // and gets it from the sender, so it decides, although the third would match too.
    std::vector<Rule> rules = {rule("all", {{"from", "shop"}, {"subject", "absent"}}, "promotions"),
                               rule("any", {{"from", "shop"}, {"subject", "absent"}}, "newsletters"),
                               rule("all", {{"from", "shop"}}, "notifications")};
    EXPECT_EQ(first_matching_rule_category(rules, mail), std::optional<std::string_view>("newsletters"));
    // Both rules match the mail, yet neither "archive" nor "primary" comes back as an answer.
    std::vector<Rule> odd = {rule("all", {{"from", "shop"}}, "archive"), rule("all", {{"from", "shop"}}, "primary")};
    EXPECT_EQ(first_matching_rule_category(odd, mail), std::nullopt);
    // Evaluation does not check validity first: rule_is_valid refuses a rule without conditions,
    // but here "all" over none holds and "any" over none does not.
    EXPECT_EQ(first_matching_rule_category({rule("all", {})}, mail), std::optional<std::string_view>("newsletters"));
    EXPECT_EQ(first_matching_rule_category({rule("any", {})}, mail), std::nullopt);
}

}  // namespace
}  // namespace velta::search
