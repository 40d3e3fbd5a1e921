// What a device collects for sync: the order of the items, the Google
// account's decisions left out, Gmail-sorted senders kept local but known,
// the example bound, the one-time origin migration, and no secret anywhere.

#include <gtest/gtest.h>

#include "json/writer.h"
#include "sync/content_hash.h"
#include "sync/local_items.h"
#include "sync/sync_fixture.h"
#include "sync/sync_state.h"

namespace velta::sync {
namespace {

using testing::SyncProfile;

// Turns each item into its "collection/id" key and keeps the order, so the comparisons below check
// the order of collection as well as the content.
std::vector<std::string> keys_of(const std::vector<SyncItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(sync_item_key(i.collection, i.id));
    return out;
}

TEST(SyncLocalItems, CollectedInOrderWithoutGoogleDecisions) {
    SyncProfile p;
    p.populate();
    auto items = sync_collect_items(*p.db);
    ASSERT_TRUE(items.ok()) << items.error().text();
    // An account's signatures come before the account itself, and preferences, examples and
    // senders follow the accounts. The fixed positions 7 and 2 used below depend on this order.
    EXPECT_EQ(keys_of(*items),
              (std::vector<std::string>{"signatures/A1", "signatures/A2", "accounts/A", "signatures/G1", "accounts/G",
                                        "prefs/main", "examples/category:A:m1@x", "senders/news@shop.example"}));
    EXPECT_EQ(json::to_text((*items)[7].data), R"({"category":"promotions"})");
    // rfind from position 0 can match only at the start, so a result of 0 means the text begins
    // with these members.
    EXPECT_EQ(json::to_text((*items)[2].data).rfind(R"({"allowInvalidCerts":false,"authMethod":"password",)", 0), 0u);

    // The local key set also holds what is not collected.
    auto keys = sync_local_item_keys(*p.db);
    ASSERT_TRUE(keys.ok());
    // The first two keys were not collected above. Holding them here lets a run tell an item that
    // is merely left out from one that was deleted.
    for (std::string_view k : {"examples/category:G:g1@x", "senders/gmail-sorted@x.org", "prefs/main", "accounts/G"})
        EXPECT_TRUE(keys->contains(std::string(k))) << k;

    // A Google decision this device already synced keeps travelling.
    State state;
    // The presence of the key in the state is what brings the example back; the made-up contents
    // of the entry match nothing real.
    state.items["examples/category:G:g1@x"] = {"id", "h", 1};
    ASSERT_TRUE(sync_state_save(*p.db, state).ok());
    auto again = sync_collect_items(*p.db);
    ASSERT_TRUE(again.ok());
    // The example of account A stays at position 6, so the Google one takes 7 and the sender moves
    // on to 8.
    EXPECT_EQ(keys_of(*again).at(7), "examples/category:G:g1@x");

    // Unreadable preferences: no item, but still a local key.
    p.set("prefs", "{not json");
    // A value that does not parse must not fail the whole collection, and its key must stay local
    // so that it is not mistaken for a deletion.
    auto unreadable = sync_collect_items(*p.db);
    ASSERT_TRUE(unreadable.ok());
    for (const auto& key : keys_of(*unreadable)) EXPECT_NE(key, "prefs/main");
    EXPECT_TRUE(sync_local_item_keys(*p.db)->contains("prefs/main"));
}

TEST(SyncLocalItems, NoSecretOrDeviceSettingInAnyItem) {
    SyncProfile p;
    p.populate();
    // Both settings are planted here so that the search below has something to find if settings
    // leak into items.
    p.set("directory_session_token", "session-secret-token");
    p.set("sync_state", R"({"since":0,"items":{}})");
    auto items = sync_collect_items(*p.db);
    ASSERT_TRUE(items.ok());
    std::string all;
    for (const auto& i : *items) all += json::to_text(i.data);
    for (std::string_view secret : {"local-only@x.org", "session-secret-token", "sync_state"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

// The setting's presence, not the state of the rows, decides whether the migration runs: first it
// is there and the row stays unmarked, then it is deleted and the migration does its work.
TEST(SyncLocalItems, OriginMigrationRunsOnce) {
    SyncProfile p;
    p.add_account(testing::sync_account("A", "ann@example.org", 1));
    storage::testing::with(*p.db, [](storage::Connection& c) {
        storage::testing::exec(c, "INSERT INTO category_senders (sender, category, updated_at, origin) VALUES "
                                  "('old@x.org', 'primary', 1, NULL)");
    });
    p.set("sender_origins_v1", "");
    ASSERT_TRUE(ensure_sender_origins_v1(*p.db).ok());
    // No count can be -1, so this value would show that the query never ran.
    std::int64_t unmarked = -1;
    storage::testing::with(*p.db, [&](storage::Connection& c) {
        unmarked = storage::testing::int_of(c, "SELECT COUNT(*) FROM category_senders WHERE origin IS NULL");
    });
    // The row with the NULL origin is still unmarked, as the setting was already there.
    EXPECT_EQ(unmarked, 1);
    ASSERT_TRUE(storage::db_set_setting(*p.db, "sender_origins_v1", "x").ok());
    // Removing the row itself, rather than changing its value, makes the migration due again.
    storage::testing::with(*p.db, [](storage::Connection& c) {
        storage::testing::exec(c, "DELETE FROM vltr_settings WHERE key = 'sender_origins_v1'");
    });
    ASSERT_TRUE(ensure_sender_origins_v1(*p.db).ok());
    EXPECT_EQ(*storage::db_get_setting(*p.db, "sender_origins_v1"), "1");
    auto items = sync_collect_items(*p.db);
    ASSERT_TRUE(items.ok());
    // Senders are collected last, so the old sender is the final item.
    EXPECT_EQ(keys_of(*items).back(), "senders/old@x.org");
}

TEST(SyncLocalItems, ContentHashIgnoresMemberOrder) {
    // The members differ in order at both levels, while the array keeps its order, which does
    // count.
    const auto a = *json::parse(R"({"b":[1,{"y":2,"x":1}],"a":"é\u0001\u007f"})");
    const auto b = *json::parse(R"({"a":"é\u0001\u007f","b":[1,{"x":1,"y":2}]})");
    EXPECT_EQ(sync_content_hash(a), sync_content_hash(b));
    // 32 hex digits are 16 bytes, the first half of a SHA-256 digest.
    EXPECT_EQ(sync_content_hash(a).size(), 32u);
    EXPECT_NE(sync_content_hash(a), sync_content_hash(*json::parse(R"({"a":"é\u0001\u007f","b":[1,{"x":1,"y":3}]})")));
    // An integer 1 and a 1.0 are different content, although they are numerically equal.
    EXPECT_NE(sync_content_hash(json::Value(1)), sync_content_hash(*json::parse("1.0")));
    // The canonical text: lower-case escapes, DEL and non-ASCII raw.
    EXPECT_EQ(json::to_text(a), "{\"a\":\"é\\u0001\x7f\",\"b\":[1,{\"x\":1,\"y\":2}]}");
    // The hash of a known text, computed elsewhere: sha256("{}") starts 44136fa355b3678a.
    EXPECT_EQ(sync_content_hash(json::Value(json::Object{})), "44136fa355b3678a1146ad16f7e8649e");
}

TEST(SyncStateSetting, LoadSaveAndContains) {
    SyncProfile p;
    auto fresh = sync_state_load(*p.db);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(*fresh, State{});
    // An array, a "since" given as a string and a text that is no JSON all load as the default
    // state without an error, so a damaged setting starts sync afresh.
    for (std::string_view text : {"", "[]", "{\"since\":\"5\",\"items\":{}}", "not json"}) {
        p.set("sync_state", text);
        EXPECT_EQ(*sync_state_load(*p.db), State{}) << text;
        EXPECT_FALSE(*sync_state_contains(*p.db, "prefs", "main")) << text;
    }
    State s;
    s.since = 9;
    s.key_id = "0123456789abcdef";
    s.items["senders/a@x"] = {"I", "H", 4};
    ASSERT_TRUE(sync_state_save(*p.db, s).ok());
    EXPECT_EQ(*sync_state_load(*p.db), s);
    EXPECT_TRUE(*sync_state_contains(*p.db, "senders", "a@x"));
    // Ids are compared with their case, so A@x is not a@x.
    EXPECT_FALSE(*sync_state_contains(*p.db, "senders", "A@x"));
}

}  // namespace
}  // namespace velta::sync
