// Smart-category statistics and status, rule previews and the category
// rules of the synced preferences, the conversation audit, list-sending
// jobs, receipt reports and import rows.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/parse.h"
#include "records/audit.h"
#include "records/reports.h"
#include "records/rules.h"
#include "records/status.h"
#include "support/json_cases.h"

namespace velta {
namespace {

TEST(StatusRecords, SmartCategories) {
    // The fractions 0.5, 0.875 and 0.25 are exact in binary, so the float values print as the same
    // short digits. 2.0f shows that a whole float keeps its ".0" in the text.
    SmartStats measured{40, 0.5f, 0.875f, true, 12, 3000, 300, 0.25f, 2.0f, false};
    // An unset optional, NaN and infinity take different routes to the same result: JSON has no
    // number for the last two, so they are written as null just like a missing accuracy.
    SmartStats untrained{3, std::nullopt, std::numeric_limits<float>::quiet_NaN(), true, 0, 0, 0,
                         std::numeric_limits<float>::infinity(), std::nullopt, true};
    // Kept in a variable because it serves twice: as the expected text of the untrained record,
    // and then as the stored text that goes through stored_stats into the status.
    const std::string untrained_json =
        R"({"decisions":3,"heuristicAccuracy":null,"modelAccuracy":null,"active":true,"predicted":0,)"
        R"("gmailExamples":0,"gmailHoldout":0,"gmailHeuristicAccuracy":null,"gmailModelAccuracy":null,)"
        R"("pretrained":true})";
    EXPECT_EQ(json::to_text(measured),
              R"({"decisions":40,"heuristicAccuracy":0.5,"modelAccuracy":0.875,"active":true,"predicted":12,)"
              R"("gmailExamples":3000,"gmailHoldout":300,"gmailHeuristicAccuracy":0.25,"gmailModelAccuracy":2.0,)"
              R"("pretrained":false})");
    EXPECT_EQ(json::to_text(untrained), untrained_json);

    // The status writes the stored statistics back sorted, whatever they hold.
    SmartCategoriesStatus status{true, false, 10, -2, stored_stats(untrained_json)};
    // The status's own keys keep their declared order, while the nested stats come from a parsed
    // generic value and are sorted, so "active" now stands before "decisions". The negative
    // pending count is written as it is, not raised to 0.
    EXPECT_EQ(json::to_text(status),
              R"({"enabled":true,"installed":false,"vectors":10,"pending":-2,"stats":{"active":true,)"
              R"("decisions":3,"gmailExamples":0,"gmailHeuristicAccuracy":null,"gmailHoldout":0,)"
              R"("gmailModelAccuracy":null,"heuristicAccuracy":null,"modelAccuracy":null,"predicted":0,)"
              R"("pretrained":true}})");
    // Stored text need not be an object. Sorting reaches the object nested in the array, turning
    // b,a into a,b, but the array's own elements stay in place.
    status.stats = stored_stats(std::string_view(R"([1, {"b":0,"a":1}])"));
    EXPECT_EQ(json::to_text(status),
              R"({"enabled":true,"installed":false,"vectors":10,"pending":-2,"stats":[1,{"a":1,"b":0}]})");
    // No stored text, a cut-off object and text that is not JSON are treated alike: stored_stats
    // returns a null value, so its callers have no parse error to handle.
    for (std::optional<std::string_view> bad : {std::optional<std::string_view>{}, std::optional<std::string_view>{"{"},
                                                std::optional<std::string_view>{"not json"}}) {
        EXPECT_TRUE(stored_stats(bad).is_null());
    }
    // The setting is compared exactly, without trimming or folding case, and a missing one means
    // off. This is the reverse of sync_enabled_from_setting, where unexpected text leaves the
    // feature on.
    EXPECT_TRUE(smart_categories_enabled("on"));
    for (std::string_view off : {"ON", " on", "on ", "1", ""}) EXPECT_FALSE(smart_categories_enabled(off)) << off;
    EXPECT_FALSE(smart_categories_enabled(std::nullopt));

    // A sample is written as a two-element array rather than an object, and an empty second text
    // stays "" instead of null. The count stands apart from the list: 12 here with two samples.
    EXPECT_EQ(json::to_text(RulePreview{12, {{"Ann", "Hi"}, {"bob@x", ""}}}),
              R"({"count":12,"samples":[["Ann","Hi"],["bob@x",""]]})");
    EXPECT_EQ(json::to_text(RulePreview{}), R"({"count":0,"samples":[]})");
}

TEST(StatusRecords, CategoryRulesFromPreferences) {
    // Five entries go in and two come out. The second has no category and an incomplete condition,
    // 7 is not a rule at all, and [["from"]] is too short for the positional form. The last entry
    // shows that a well-formed positional rule is accepted beside the object form.
    auto prefs = json::parse(
        R"({"theme":"dark","categoryRules":[{"conditions":[],"category":"promotions"},)"
        R"({"conditions":[{"field":"from"}]},7,[["from"]],)"
        R"(["r2","any",[["domain","x.org"]],"newsletters"]]})");
    ASSERT_TRUE(prefs.ok());
    const std::vector<Rule> rules = category_rules_from_prefs(*prefs);
    // This must stop the test on a mismatch, since the next lines index into the list.
    ASSERT_EQ(rules.size(), 2u);
    // The object form left out its id and its match mode, and they read as "" and "all". The rule
    // also survives with no conditions.
    EXPECT_EQ(rules[0], (Rule{"", "all", {}, "promotions"}));
    EXPECT_EQ(rules[1], (Rule{"r2", "any", {{"domain", "x.org"}}, "newsletters"}));
    // A categoryRules of the wrong type and preferences that are null give an empty list, so a
    // caller can use the result without checking the shape first.
    EXPECT_TRUE(category_rules_from_prefs(*json::parse(R"({"categoryRules":{}})")).empty());
    EXPECT_TRUE(category_rules_from_prefs(json::Value()).empty());

    std::string many = R"({"categoryRules":[)";
    // Writes 205 rules named c0 to c204, with a comma before each one but the first. The
    // std::string wrapper is needed because two character pointers cannot be added.
    for (int i = 0; i < 205; ++i) many += (i ? "," : "") + std::string(R"({"conditions":[],"category":"c)") + std::to_string(i) + "\"}";
    many += "]}";
    const std::vector<Rule> kept = category_rules_from_prefs(*json::parse(many));
    // The cap keeps the start of the list in its order: with the last survivor c199, 200 rules
    // remain and c200 to c204 are dropped. Changing kMaxCategoryRules means changing the expected
    // "c199" too.
    ASSERT_EQ(kept.size(), kMaxCategoryRules);
    EXPECT_EQ(kept.back().category, "c199");
}

TEST(StatusRecords, ConversationAudit) {
    // A default report still writes its zero counts, its six empty size buckets and its empty
    // maps. The text is held without the envelope, so the next check can splice it in after
    // "report".
    const std::string zero =
        R"({"copies":0,"messages":0,"kinds":{},"conversations":0,"sizes":[0,0,0,0,0,0],"largest":0,)"
        R"("unthreaded":0,"stale":0,"notResplit":0,"merges":{"total":0,"byGmail":0,"bySubject":0,"byHeaders":0},)"
        R"("lone":{"parentMissing":0,"headerless":0},"receiptLike":0,"daemonUnrecognized":0,)"
        R"("forwards":{"subjects":0,"attached":0,"toCheck":0,"noBody":0},"samples":{}})";
    EXPECT_EQ(json::to_text(ConversationAudit{}), R"({"report":)" + zero + R"(,"forwardBodies":[]})");

    AuditReport r;
    r.copies = 9;
    r.messages = 8;
    // Entered out of order on purpose: the text lists Zed, dsn, receipt, which is byte order,
    // where capitals sort before small letters. The samples below are sorted the same way, lone
    // before stale.
    r.kinds = {{"receipt", 1}, {"dsn", 2}, {"Zed", 3}};
    r.conversations = 4;
    r.sizes = {1, 1, 0, 0, 1, 1};
    r.largest = 51;
    r.merges = {3, 1, 1, 1};
    r.lone = {2, 1};
    // Four different numbers, so a pair of swapped fields would show in the text.
    r.forwards = {1, 2, 3, 4};
    r.samples = {{"stale", {"<a@x>"}}, {"lone", {}}};
    const ConversationAudit audit{r, {{"<f@x>", "body", std::nullopt}}};
    EXPECT_EQ(json::to_text(audit),
              R"({"report":{"copies":9,"messages":8,"kinds":{"Zed":3,"dsn":2,"receipt":1},"conversations":4,)"
              R"("sizes":[1,1,0,0,1,1],"largest":51,"unthreaded":0,"stale":0,"notResplit":0,)"
              R"("merges":{"total":3,"byGmail":1,"bySubject":1,"byHeaders":1},)"
              R"("lone":{"parentMissing":2,"headerless":1},"receiptLike":0,"daemonUnrecognized":0,)"
              R"("forwards":{"subjects":1,"attached":2,"toCheck":3,"noBody":4},)"
              R"("samples":{"lone":[],"stale":["<a@x>"]}},"forwardBodies":[{"id":"<f@x>","text":"body","html":null}]})");
    // The histogram reads back only with its six buckets.
    auto back = json::from_text<AuditReport>(json::to_text(r));
    ASSERT_TRUE(back.ok()) << back.error().inner();
    // Compares the whole record, which covers the maps and the nested counts as well as the
    // histogram.
    EXPECT_EQ(*back, r);
    std::string five = json::to_text(r);
    // 13 is the length of "[1,1,0,0,1,1]": six digits, five commas and two brackets. The pattern
    // has to match the sizes set above, because replace throws when find returns npos.
    five.replace(five.find("[1,1,0,0,1,1]"), 13, "[1,1,0,0,1]");
    // The position is taken off before comparing, so the expected message does not depend on where
    // sizes stands in the text.
    EXPECT_EQ(testing::without_position(json::from_text<AuditReport>(five).error().inner()),
              "invalid length 5, expected an array of 6 counts");
}

TEST(StatusRecords, JobsAndReceipts) {
    // Counts are written as they are: failed is -1 here and is neither clamped nor checked against
    // total. A job without an error still has the key, as null.
    EXPECT_EQ(json::to_text(NewsletterJob{"j1", "a1", "l1", "News", "May", "running", 10, 3, -1, std::nullopt,
                                          1700000000, 1700000060}),
              R"({"id":"j1","accountId":"a1","listId":"l1","listName":"News","subject":"May","status":"running",)"
              R"("total":10,"sent":3,"failed":-1,"error":null,"createdAt":1700000000,"updatedAt":1700000060})");
    // Empty reads and deliveries are written as [], so the keys are there even before anything has
    // come back.
    EXPECT_EQ(json::to_text(ReceiptStatus{"<m@x>", true, {"b@x"}, {}, {}}),
              R"({"messageId":"<m@x>","requested":true,"recipients":["b@x"],"reads":[],"deliveries":[]})");
    // The two deliveries differ in their diagnostic: an absent one is written as null, a present
    // one as its text.
    EXPECT_EQ(json::to_text(ReceiptStatus{"<m@x>",
                                          false,
                                          {},
                                          {{"b@x", "displayed", 5}},
                                          {{"c@x", "failed", "5.1.1", std::nullopt, 6},
                                           {"d@x", "delivered", "2.0.0", "smtp; 250 ok", 7}}}),
              R"({"messageId":"<m@x>","requested":false,"recipients":[],)"
              R"("reads":[{"recipient":"b@x","disposition":"displayed","at":5}],)"
              R"("deliveries":[{"recipient":"c@x","action":"failed","status":"5.1.1","diagnostic":null,"at":6},)"
              R"({"recipient":"d@x","action":"delivered","status":"2.0.0","diagnostic":"smtp; 250 ok","at":7}]})");
}

TEST(StatusRecords, ImportRowsGoOnWithoutANullName) {
    // Mixes the row forms: an object with no name, a positional row with a null name, and a
    // positional row with both values.
    auto rows = json::from_value<std::vector<ImportRow>>(*json::parse(R"([{"email":"a@x"},["b@x",null],["c@x","C"]])"));
    ASSERT_TRUE(rows.ok()) << rows.error().inner();
    // Whatever form a row was read from, it is written as an object, and an absent name drops the
    // key instead of writing null.
    EXPECT_EQ(json::to_text(json::to_value(*rows)), R"([{"email":"a@x"},{"email":"b@x"},{"email":"c@x","name":"C"}])");
    // One row without an email fails the whole list, although the row before it is good. The
    // category rules above behave differently and skip just the bad entry.
    EXPECT_EQ(json::from_value<std::vector<ImportRow>>(*json::parse(R"([{"email":"a@x"},{"name":"N"}])")).error().inner(),
              "missing field `email`");
}

}  // namespace
}  // namespace velta
