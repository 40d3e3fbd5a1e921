// The stored source list: what reads as empty, what a write keeps, removal
// with its credential and book, and changes made at the same time.
#include <gtest/gtest.h>

#include "carddav/sources.h"
#include "carddav_fixture.h"
#include "core/task_strand.h"
#include "storage/db/contacts.h"

namespace velta::carddav {
namespace {

using testing::CardDavFixture;

// Leaving account empty gives a source with a password of its own, which these tests keep under
// "carddav-" plus the id. Passing an account ties the source to that account's entry, which
// removing the source must leave in place.
Source sample(std::string id, std::optional<std::string> account = std::nullopt) {
    Source s;
    s.id = std::move(id);
    s.label = "Books (x.org)";
    s.url = "https://x.org/";
    s.username = "ann";
    s.account_id = std::move(account);
    s.books = {"https://x.org/b/"};
    return s;
}

TEST(CardDavSources, UnreadableListsReadAsEmpty) {
    CardDavFixture f;
    EXPECT_TRUE(read_carddav_sources(*f.db).empty());  // absent
    // The books key is required even when it would be empty, lastSync must be a whole number, a
    // key may not be repeated, and nothing may follow the closing bracket. The reader reports none
    // of this as an error: the caller simply gets an empty list.
    const char* unreadable[] = {
        "[]",
        "not json",
        R"({"id":"a"})",
        R"([{"id":"a","label":"l","url":"u","username":"n"}])",  // no books
        R"([{"id":"a","label":"l","url":"u","username":"n","books":[],"lastSync":1.5}])",
        R"([{"id":"a","id":"b","label":"l","url":"u","username":"n","books":[]}])",
        R"([{"id":"a","label":"l","url":"u","username":"n","books":[]}] trailing)",
    };
    for (const char* text : unreadable) {
        ASSERT_TRUE(storage::db_set_setting(*f.db, kSourcesSetting, text).ok());
        EXPECT_TRUE(read_carddav_sources(*f.db).empty()) << text;
    }
}

TEST(CardDavSources, WritesEveryKeyAndDropsUnknownOnes) {
    CardDavFixture f;
    // The second element is a source written as an array and read by position: id, label, url,
    // username, accountId, books, lastSync, lastCount, lastError. So "acct" lands in accountId, -5
    // in lastSync, null in lastCount and "e" in lastError.
    ASSERT_TRUE(storage::db_set_setting(
                    *f.db, kSourcesSetting,
                    R"([{"id":"a","label":"l","url":"u","username":"n","books":["b"],"extra":{"x":1},"lastCount":7},)"
                    R"(["c","L","U","N","acct",[],-5,null,"e"]])")
                    .ok());
    auto list = read_carddav_sources(*f.db);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].last_count, 7u);
    EXPECT_EQ(list[1].account_id, "acct");
    EXPECT_EQ(list[1].last_sync, -5);
    // Writing uses the object form alone: the array element comes back with named keys, and keys
    // absent from the first element come back as null. The comparison is on exact text, so the
    // order of keys counts too.
    ASSERT_TRUE(write_carddav_sources(*f.db, list).ok());
    EXPECT_EQ(f.stored_setting(),
              R"([{"id":"a","label":"l","url":"u","username":"n","accountId":null,"books":["b"],"lastSync":null,"lastCount":7,"lastError":null},)"
              R"({"id":"c","label":"L","url":"U","username":"N","accountId":"acct","books":[],"lastSync":-5,"lastCount":null,"lastError":"e"}])");
}

TEST(CardDavSources, RemovalTakesCredentialAndBook) {
    CardDavFixture f;
    const CardDavEnv env = f.env();
    ASSERT_TRUE(write_carddav_sources(*f.db, {sample("a1"), sample("b2", "acct")}).ok());
    ASSERT_TRUE(f.store->set(kCredentialService, "carddav-a1", "pw").ok());
    ASSERT_TRUE(f.store->set(kCredentialService, "acct", "mail-pw").ok());
    ASSERT_TRUE(storage::db_replace_contact_book(*f.db, "carddav:a1", {{"only@x.org", "Only"}, {"both@x.org", "Both"}}).ok());
    ASSERT_TRUE(storage::db_replace_contact_book(*f.db, "carddav:b2", {{"both@x.org", std::nullopt}}).ok());

    ASSERT_TRUE(f.run(remove_carddav_source(env, "a1")).ok());
    EXPECT_EQ(f.store->get(kCredentialService, "carddav-a1").value(), std::nullopt);
    auto left = read_carddav_sources(*f.db);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, "b2");
    const std::vector<testing::BookRow> rows = {{"both@x.org", "Both", "carddav:b2"}};
    EXPECT_EQ(f.rows(), rows);

    // Twice, and an unknown id, succeed; a tied source leaves the account's password.
    ASSERT_TRUE(f.run(remove_carddav_source(env, "a1")).ok());
    ASSERT_TRUE(f.run(remove_carddav_source(env, "b2")).ok());
    EXPECT_EQ(f.store->get(kCredentialService, "acct").value(), std::optional<std::string>("mail-pw"));
    EXPECT_TRUE(read_carddav_sources(*f.db).empty());
    EXPECT_TRUE(f.rows().empty());
}

// env is held as a pointer, so the caller's object must outlive the task. The id is taken by value
// because a reference to the caller's temporary string would dangle once the coroutine suspends.
Task<std::optional<Result<>>> append(const CardDavEnv* env, std::string id) {
    auto t = change_carddav_sources(*env, [id](std::vector<Source>& list) {
        list.push_back(sample(id));
        return true;
    });
    co_return co_await std::move(t);
}

TEST(CardDavSources, OverlappingChangesAreAllKept) {
    CardDavFixture f;
    const CardDavEnv env = f.env();
    constexpr int kWriters = 24;
    std::vector<std::future<std::optional<Result<>>>> running;
    for (int i = 0; i < kWriters; ++i)
        running.push_back(asio::co_spawn(task_strand(f.rt.executor()), append(&env, "s" + std::to_string(i)), asio::use_future));
    // get() waits for its writer, so the list is read after all 24 have finished. If two writers
    // read the same list and each stored its own addition, one would overwrite the other and the
    // count would fall short.
    for (auto& r : running) ASSERT_TRUE(r.get()->ok());
    EXPECT_EQ(read_carddav_sources(*f.db).size(), static_cast<std::size_t>(kWriters));
}

}  // namespace
}  // namespace velta::carddav
