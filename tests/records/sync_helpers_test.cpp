// The apply order of a pulled page, the upload items of a batch, and the
// list and object filters of the preference split.

#include <gtest/gtest.h>

#include "json/parse.h"
#include "records/sync_helpers.h"

namespace velta {
namespace {

TEST(SyncHelpers, PulledPageOrder) {
    struct Case {
        std::vector<SyncItemOut> page;
        std::vector<std::string> order;  // item ids in apply order
    };
    // Fills in what the cases vary: collection, id and version. The last two members are the same
    // for every item, so they cannot explain a difference in order.
    auto item = [](std::string collection, std::string id, std::int64_t version) {
        return SyncItemOut{std::move(collection), std::move(id), version, std::nullopt, false};
    };
    // Accounts go first whatever their version, so "a" at 7 precedes "space" at 0; after them,
    // lower versions come first, negative ones included. The collection name must match exactly:
    // "Accounts" and "accounts " get no priority. At equal version 3, s1 and p1 come out in page
    // order.
    const std::vector<Case> cases = {
        {{item("prefs", "p5", 5), item("accounts", "a9", 9), item("accounts", "a2", 2)}, {"a2", "a9", "p5"}},
        {{item("signatures", "s1", 3), item("prefs", "p1", 3), item("signatures", "s0", 1)}, {"s0", "s1", "p1"}},
        {{item("Accounts", "big", 1), item("accounts ", "space", 0), item("accounts", "a", 7)}, {"a", "space", "big"}},
        {{item("x", "pos", 0), item("x", "neg", -3), item("accounts", "a", INT64_MAX)}, {"a", "neg", "pos"}},
        {{item("x", "one", 1)}, {"one"}},
        {{}, {}},
    };
    // Taken by value because the sort works in place and the table is const.
    for (auto c : cases) {
        sort_pulled_sync_items(c.page);
        std::vector<std::string> ids;
        for (const auto& i : c.page) ids.push_back(i.item_id);
        EXPECT_EQ(ids, c.order);
    }
}

TEST(SyncHelpers, PushItemsAndFilters) {
    // An upload item takes the second, third and fourth members; the leading key and the trailing
    // hash stay behind. An absent ciphertext stays absent rather than becoming empty text.
    const std::vector<PendingSyncChange> batch = {
        {"prefs/prefs", "prefs", "P", "sealed", "h"},
        {"accounts/a1", "accounts", "A", std::nullopt, std::nullopt},
    };
    EXPECT_EQ(sync_push_items_for_batch(batch),
              (std::vector<SyncPushItem>{{"prefs", "P", "sealed"}, {"accounts", "A", std::nullopt}}));
    EXPECT_TRUE(sync_push_items_for_batch({}).empty());

    const json::Object muted = json::parse(R"({"t1":1,"t2":2,"t3":{"x":[1]}})")->as_object();
    EXPECT_EQ(json::Value(retain_members_in_set(muted, {"t1", "t2", "t3", "t4"})), json::Value(muted));
    EXPECT_EQ(json::Value(retain_members_in_set(muted, {})), json::Value(json::Object{}));
    // Keys match exactly, so "T1" does not keep t1, and a kept member retains its nested value
    // whole. In the first check, t4 has no member and adds nothing.
    EXPECT_EQ(json::Value(retain_members_in_set(muted, {"t3", "T1"})), *json::parse(R"({"t3":{"x":[1]}})"));

    using Texts = std::vector<std::string>;
    // Duplicates of a kept text remain, so x, y, x without y gives x, x. Case and spaces count:
    // "B" survives "b", and " c" survives "c". The results are views, not copies, so the texts
    // they refer to must outlive them.
    const std::vector<std::tuple<Texts, Texts, std::vector<std::string_view>>> lists = {
        {{"x", "y", "x"}, {"y"}, {"x", "x"}},
        {{"a", "B", " c"}, {"b", "c"}, {"a", "B", " c"}},
        {{"a"}, {}, {"a"}},
        {{}, {"a"}, {}},
    };
    for (const auto& [a, b, want] : lists) EXPECT_EQ(texts_not_in(a, b), want);

    Account first, second;
    first.id = "a1";
    second.id = "a2";
    EXPECT_EQ(account_ids({first, second}), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_TRUE(account_ids({}).empty());
}

}  // namespace
}  // namespace velta
