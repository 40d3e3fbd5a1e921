// The stored requests and the registry of running tasks: one request per
// address, tried codes kept, the restart's age rule, an unreadable store,
// and a newer task taking over the older one's refused codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "storage/db/settings.h"
#include "storage/storage_test_support.h"
#include "veltatransfer/autoverify/autoverify_registry.h"
#include "veltatransfer/autoverify/pending_request.h"

namespace velta::autoverify {
namespace {

// The directory is declared before the database, so the database handle is released before the
// directory is removed.
struct PendingStoreTest : ::testing::Test {
    storage::testing::TempDir dir;
    std::shared_ptr<storage::Db> db = storage::testing::open_or_die(dir.path() / "p.sqlite");
    static Pending request(std::string email, std::int64_t at, std::optional<std::string> nonce = std::nullopt) {
        return Pending{std::move(email), "v@c.test", "https://d", at, std::move(nonce), {}};
    }
};

TEST_F(PendingStoreTest, OneRequestPerAddressWithItsTriedCodes) {
    put_pending_autoverify(*db, request("a@x.org", 100, "n1"));
    // Same address, so this replaces the first request whole: time 200 and nonce n2 remain, and
    // the store holds two entries, not three.
    put_pending_autoverify(*db, request("a@x.org", 200, "n2"));
    put_pending_autoverify(*db, request("b@x.org", 150));
    save_autoverify_tried(*db, "a@x.org", {"111111", "222222"});
    // Nobody asked for this address: saving its codes must not create a request, which the size of
    // 2 below confirms.
    save_autoverify_tried(*db, "nobody@x.org", {"333333"});
    const PendingStore store = load_pending_autoverify(*db);
    ASSERT_EQ(store.size(), 2u);
    EXPECT_EQ(store.at("a@x.org").requested_at, 200);
    EXPECT_EQ(store.at("a@x.org").nonce, "n2");
    EXPECT_EQ(store.at("a@x.org").tried, (std::vector<std::string>{"111111", "222222"}));
    EXPECT_EQ(store.at("b@x.org").nonce, std::nullopt);
    // Every key written, an absent nonce as null.
    const auto text = storage::db_get_setting(*db, kPendingSetting);
    ASSERT_TRUE(text.ok() && *text);
    // Compares the raw text, so the key names, their order and the explicit null are all fixed
    // here, not just what a reload would accept.
    EXPECT_NE((*text)->find(R"("b@x.org":{"email":"b@x.org","sender":"v@c.test","baseUrl":"https://d","requestedAt":150,"nonce":null,"tried":[]})"),
              std::string::npos)
        << **text;
    remove_pending_autoverify(*db, "a@x.org");
    EXPECT_EQ(load_pending_autoverify(*db).count("a@x.org"), 0u);
}

// A replaced task and its successor share the set and save it as they go:
// the stored list only ever grows, so no save writes back an older list.
TEST_F(PendingStoreTest, SavesFromOneTriedSetNeverWriteBackAnOlderList) {
    put_pending_autoverify(*db, request("a@x.org", 100));
    TriedCodes tried;
    std::atomic<int> running{4};
    std::vector<std::thread> tasks;
    for (int t = 0; t < 4; ++t)
        tasks.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Each thread has its own range, 100000 to 100039 for the first and 103000 to
                // 103039 for the last, so the 160 codes are all different and none is lost as a
                // duplicate.
                tried.add(std::to_string(100000 + t * 1000 + i));
                save_autoverify_tried(*db, "a@x.org", tried);
            }
            --running;
        });
    std::size_t stored = 0;
    bool shrank = false;
    while (running > 0) {
        // Reads while the threads write; a save that took its copy of the list early and wrote it
        // late would show up as a smaller size than one seen before.
        const std::size_t now = load_pending_autoverify(*db).at("a@x.org").tried.size();
        shrank = shrank || now < stored;
        stored = std::max(stored, now);
    }
    for (auto& t : tasks) t.join();
    EXPECT_FALSE(shrank);
    // Checked after the joins, since the loop above may stop before reading the last save. The
    // order must match too, not only the count.
    EXPECT_EQ(load_pending_autoverify(*db).at("a@x.org").tried, tried.list());
    EXPECT_EQ(tried.list().size(), 160u);
}

// With now at 1000, the ages are 1800, 1799 and -4000: the first is dropped, the second kept, and
// a time in the future counts as young.
TEST_F(PendingStoreTest, ARestartResumesRequestsYoungerThan1800SecondsAndAnUnreadableStoreIsEmpty) {
    put_pending_autoverify(*db, request("old@x.org", 1000 - 1800));
    put_pending_autoverify(*db, request("young@x.org", 1000 - 1799));
    put_pending_autoverify(*db, request("future@x.org", 5000));
    const auto kept = take_resumable_autoverify(*db, 1000, 1800);
    ASSERT_EQ(kept.size(), 2u);
    // Taking the resumable requests also deletes the expired ones from the store, so they don't
    // return at the next start.
    EXPECT_EQ(load_pending_autoverify(*db).count("old@x.org"), 0u);
    EXPECT_EQ(load_pending_autoverify(*db).size(), 2u);
    ASSERT_TRUE(storage::db_set_setting(*db, kPendingSetting, "{not json").ok());
    EXPECT_TRUE(load_pending_autoverify(*db).empty());
    // A broken store doesn't block later requests: the next put writes a readable one holding just
    // its own entry.
    put_pending_autoverify(*db, request("c@x.org", 1));
    EXPECT_EQ(load_pending_autoverify(*db).size(), 1u);
}

TEST(AutoverifyRegistry, ANewerTaskCancelsTheOlderAndKeepsItsRefusedCodes) {
    const std::uint64_t g1 = next_autoverify_generation();
    const std::uint64_t g2 = next_autoverify_generation();
    EXPECT_NE(g1, g2);
    CancelToken first, second;
    // The codes given here seed the set because the address has no entry yet. The second
    // registration finds one, so its own 999999 is ignored and it gets the older task's set,
    // including the code added after registration.
    auto tried = register_autoverify("r@x.org", first, g1, {"111111"});
    tried->add("222222");
    auto carried = register_autoverify("r@x.org", second, g2, {"999999"});
    EXPECT_TRUE(first.is_cancelled());
    EXPECT_FALSE(second.is_cancelled());
    EXPECT_EQ(carried->list(), (std::vector<std::string>{"111111", "222222"}));
    // The replaced task ending late leaves the newer entry alone.
    EXPECT_FALSE(leave_autoverify_registry("r@x.org", g1));
    EXPECT_EQ(running_autoverify("r@x.org"), g2);
    // Leaving takes effect only with the generation that holds the entry, hence false for g1 above
    // and true here.
    EXPECT_TRUE(leave_autoverify_registry("r@x.org", g2));
    EXPECT_FALSE(running_autoverify("r@x.org"));
}

}  // namespace
}  // namespace velta::autoverify
