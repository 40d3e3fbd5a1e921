// Category rules and conditions, search requests, list-import rows and the
// conversation paging cursor.

#include <gtest/gtest.h>

#include "records/conversation.h"
#include "records/rules.h"
#include "support/json_cases.h"

namespace velta {
namespace {

using testing::ReadCase;

// The id and the match mode have defaults, but the conditions and the category do not. Names such
// as "news@x" or "promotions" are read as plain strings.
TEST(RuleRecords, RulesAndConditions) {
    // The empty id and "all" are what the reader fills in when those keys are left out, as in the
    // first row below.
    const Rule minimal{"", "all", {{"from", "news@x"}}, "newsletters"};
    // A condition without a value reads it as "", which suits one like "attachment". The empty
    // array reports length 2, not 0: id and match fall back to their defaults, so the first place
    // that cannot be filled is the third. An empty condition reports 0, because its very first
    // member is required. An empty list of conditions is accepted.
    const std::vector<ReadCase<Rule>> cases = {
        {R"({"conditions":[{"field":"from","value":"news@x"}],"category":"newsletters"})", minimal, ""},
        {R"({"id":"r1","match":"any","conditions":[["subject","sale"],["attachment"]],"category":"promotions"})",
         Rule{"r1", "any", {{"subject", "sale"}, {"attachment", ""}}, "promotions"}, ""},
        {R"({"conditions":[],"category":"primary"})", Rule{"", "all", {}, "primary"}, ""},
        {R"(["r1","any",[],"primary"])", Rule{"r1", "any", {}, "primary"}, ""},
        {R"({"conditions":[]})", std::nullopt, "missing field `category`"},
        {R"({"id":"r"})", std::nullopt, "missing field `conditions`"},
        {R"({"conditions":null,"category":"c"})", std::nullopt, "invalid type: null, expected a sequence"},
        {R"({"conditions":["from"],"category":"c"})", std::nullopt,
         "invalid type: string \"from\", expected struct Condition"},
        {R"({"conditions":[{"value":"v"}],"category":"c"})", std::nullopt, "missing field `field`"},
        {R"({"conditions":[{"field":"from","value":null}],"category":"c"})", std::nullopt,
         "invalid type: null, expected a string"},
        {R"({"conditions":[[]],"category":"c"})", std::nullopt,
         "invalid length 0, expected struct Condition with 2 elements"},
        {R"({"conditions":[["from","v",1]],"category":"c"})", std::nullopt,
         "invalid length 3, expected fewer elements in array", "trailing characters"},
        {R"(["r1","any"])", std::nullopt, "invalid length 2, expected struct Rule with 4 elements"},
        {R"([])", std::nullopt, "invalid length 2, expected struct Rule with 4 elements"},
        {R"(["r1","any",[]])", std::nullopt, "invalid length 3, expected struct Rule with 4 elements"},
    };
    testing::check_reads(cases);
}

// Optional members behave differently at the end of an array: a search request needs all four
// places, while an import row and a cursor may stop early.
TEST(RuleRecords, SearchImportAndCopy) {
    // In an object, everything but the query may be absent or null. The array with three elements
    // is refused all the same, so a missing limit has to be given there as null. The limit is an
    // unsigned 32-bit number, which excludes -1 and 4294967296.
    const std::vector<ReadCase<SearchRequest>> searches = {
        {R"({"query":"q"})", SearchRequest{"q", std::nullopt, std::nullopt, std::nullopt}, ""},
        {R"({"query":"q","accountId":null,"folder":null,"limit":null})", SearchRequest{"q"}, ""},
        {R"(["q","a","INBOX",20])", SearchRequest{"q", "a", "INBOX", 20u}, ""},
        {R"(["q",null,null])", std::nullopt, "invalid length 3, expected struct SearchRequest with 4 elements"},
        {R"({"query":"q","limit":-1})", std::nullopt, "invalid value: integer `-1`, expected u32"},
        {R"({"query":"q","limit":4294967296})", std::nullopt, "invalid value: integer `4294967296`, expected u32"},
    };
    testing::check_reads(searches);

    // The row with one element is accepted and has no name, so a plain list of addresses can be
    // imported in the array form.
    const std::vector<ReadCase<ImportRow>> rows = {
        {R"(["a@x"])", ImportRow{"a@x", std::nullopt}, ""},
        {R"({"email":"a@x","name":"A"})", ImportRow{"a@x", "A"}, ""},
        {R"([])", std::nullopt, "invalid length 0, expected struct ImportRow with 2 elements"},
        {R"({"email":null})", std::nullopt, "invalid type: null, expected a string"},
    };
    testing::check_reads(rows);
    // The parse result is dereferenced without a check, so the literal has to be valid JSON. One
    // list may mix array rows and object rows, and a null name equals an absent one.
    auto list = json::from_value<std::vector<ImportRow>>(*json::parse(R"([["a@x"],{"email":"b@x","name":null}])"));
    ASSERT_TRUE(list.ok());
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(*list, (std::vector<ImportRow>{{"a@x", std::nullopt}, {"b@x", std::nullopt}}));

    // In the raw string "\\Important" is the JSON escape for a single backslash, and the C++
    // literal beside it stands for the same text. The labels may be left out and then read as an
    // empty list, but null is refused.
    const std::vector<ReadCase<Copy>> copies = {
        {R"({"folder":"INBOX","uid":3})", Copy{"INBOX", 3, {}}, ""},
        {R"(["INBOX",3,["\\Important"]])", Copy{"INBOX", 3, {"\\Important"}}, ""},
        {R"({"folder":"INBOX","uid":3,"labels":null})", std::nullopt, "invalid type: null, expected a sequence"},
        {R"(5)", std::nullopt, "invalid type: integer `5`, expected struct Copy"},
        {R"(["INBOX"])", std::nullopt, "invalid length 1, expected struct Copy with 3 elements"},
    };
    testing::check_reads(copies);
    // The cursor argument is optional: null gives none.
    EXPECT_FALSE(json::from_value<std::optional<Copy>>(json::Value())->has_value());
    // Empty labels are left out on writing. Reading such a cursor gives the empty list again, as
    // the first row above shows, so nothing is lost on the way.
    testing::check_writes<Copy>({
        {Copy{"INBOX", 3, {}}, R"({"folder":"INBOX","uid":3})"},
        {Copy{"[Gmail]/All", 9, {"a"}}, R"({"folder":"[Gmail]/All","uid":9,"labels":["a"]})"},
    });
}

}  // namespace
}  // namespace velta
