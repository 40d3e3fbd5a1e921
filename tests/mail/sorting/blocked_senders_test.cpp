/*
 * Checks that adding blocked senders cleans and merges the entries into the list kept inside the
 * "prefs" JSON setting, and leaves the other members of that object alone. Each test works on the
 * fixture's database, calls add_blocked_senders and then reads the setting back, so the returned
 * list and the stored one are both covered. The last test runs two writers on one database to show
 * that an update is not lost.
 */
#include "mail/sorting/blocked_senders.h"

#include <gtest/gtest.h>

#include <thread>

#include "json/parse.h"
#include "storage/db/settings.h"
#include "storage/mail_fixture.h"

namespace velta::search {
namespace {

class AddBlockedSendersTest : public storage::testing::MailDbTest {
protected:
    std::optional<std::string> prefs() { return *storage::db_get_setting(db(), "prefs"); }
};

TEST_F(AddBlockedSendersTest, MergesValidEntriesSortedAndKeepsOtherMembers) {
    ASSERT_TRUE(storage::db_set_setting(db(), "prefs", R"({"theme":"dark","blockedSenders":["@spam.example","x"]})").ok());
    // The address loses its spaces and brackets and is lowercased, "example.net" becomes
    // "@example.net", "no-dot" is dropped and "@spam.example" is already there. The stored "x"
    // goes too. '@' sorts before letters, so domains come first.
    auto list = add_blocked_senders(db(), {" <Bob@Example.org> ", "example.net", "no-dot", "@spam.example"});
    ASSERT_TRUE(list.ok()) << list.error().text();
    const std::vector<std::string> want = {"@example.net", "@spam.example", "bob@example.org"};
    EXPECT_EQ(*list, want);
    auto stored = json::parse(*prefs());
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->find("theme")->as_string(), "dark");
    EXPECT_EQ(blocked_senders_from_prefs(*stored), want);
}

TEST_F(AddBlockedSendersTest, StartsFromAnEmptyObjectWhenThePreferencesAreNotOne) {
    for (const char* stored : {"", "[1,2]", "{broken"}) {
        if (*stored) { ASSERT_TRUE(storage::db_set_setting(db(), "prefs", stored).ok()); }
        auto list = add_blocked_senders(db(), {"ann@example.org"});
        ASSERT_TRUE(list.ok());
        EXPECT_EQ(*list, std::vector<std::string>{"ann@example.org"}) << stored;
        EXPECT_EQ(*prefs(), R"({"blockedSenders":["ann@example.org"]})") << stored;
    }
}

TEST_F(AddBlockedSendersTest, ConcurrentAdditionsAreAllKept) {
    // Two writers adding at once: a read-change-write that let the other's
    // write fall in between would lose entries.
    constexpr int kEach = 40;
    auto adder = [&](char who) {
        for (int i = 0; i < kEach; ++i)
            ASSERT_TRUE(add_blocked_senders(db(), {std::string(1, who) + std::to_string(i) + "@example.org"}).ok());
    };
    std::thread a(adder, 'a'), b(adder, 'b');
    a.join();
    b.join();
    auto stored = json::parse(*prefs());
    ASSERT_TRUE(stored.ok());
    // The two letters keep the names apart, so 2 * 40 = 80 entries must remain; a smaller count
    // means one write replaced another.
    EXPECT_EQ(blocked_senders_from_prefs(*stored).size(), 2u * kEach);
}

}  // namespace
}  // namespace velta::search
