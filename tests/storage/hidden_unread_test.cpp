// Folder unread counts without the mail the list hides: unseen automatic
// mail in the cache (a delivery report only once its notice is resolved, as
// the list shows it) and hidden unseen mail outside the cache.
#include <gtest/gtest.h>

#include "storage/db/delivery.h"
#include "storage/db/feature_fixture.h"
#include "storage/db/thread_queries.h"
#include "storage/hidden_unread.h"
#include "query_plans.h"

namespace velta::storage {
namespace {

using namespace testing;

Folder folder(std::string name, std::uint32_t unread) {
    Folder f;
    f.name = std::move(name);
    f.unread = unread;
    return f;
}

TEST(SubtractHiddenUnread, CountsWhatTheListHides) {
    TempDir dir;
    auto db = open_or_die(dir.db());
    add_account(*db, "a1");
    add_account(*db, "a2");
    put_mail(*db, mail([](CachedMail& m) { m.uid = 1; m.kind = "receipt"; }));
    // Shown as ordinary unread mail by the list: its notice is not resolved.
    put_mail(*db, mail([](CachedMail& m) { m.uid = 2; m.kind = "dsn"; m.message_id = "<n-open@mx>"; }));
    put_mail(*db, mail([](CachedMail& m) { m.uid = 3; m.kind = "dsn"; m.message_id = "<n-done@mx>"; }));
    put_mail(*db, mail([](CachedMail& m) { m.uid = 4; m.kind = "autoreply"; m.seen = true; }));
    put_mail(*db, mail([](CachedMail& m) { m.uid = 5; }));
    put_mail(*db, mail([](CachedMail& m) { m.folder = "Sent"; m.uid = 1; m.seen = true; m.message_id = "<sent-1@me>"; }));
    for (int uid = 1; uid <= 4; ++uid)
        put_mail(*db, mail([&](CachedMail& m) { m.folder = "Arch"; m.uid = uid; m.kind = "reaction"; }));
    put_mail(*db, mail([](CachedMail& m) { m.account = "a2"; m.uid = 9; m.kind = "receipt"; }));
    ASSERT_TRUE(db_save_delivery_notice(*db, "a1", "n-done@mx", "sent-1@me").ok());
    ASSERT_TRUE(db_save_delivery_notice(*db, "a1", "n-open@mx", "never-cached@me").ok());
    UncachedUnseen uncached;
    uncached["INBOX"] = {Uncached{50, true, std::nullopt, std::nullopt, {}}, Uncached{51, false, std::nullopt, std::nullopt, {}}};
    ASSERT_TRUE(db_set_uncached_unseen(*db, "a1", uncached).ok());

    std::vector<Folder> folders = {folder("INBOX", 5), folder("Arch", 1), folder("Work", 7), folder("inbox", 2),
                                   folder("Sent", 0)};
    subtract_hidden_unread(*db, "a1", folders);
    // INBOX: the receipt, the resolved report and one hidden uncached mail.
    EXPECT_EQ(folders[0].unread, 2u);
    EXPECT_EQ(folders[1].unread, 0u);  // never wraps around
    EXPECT_EQ(folders[2].unread, 7u);
    EXPECT_EQ(folders[3].unread, 2u);  // names compared exactly
    EXPECT_EQ(folders[4].unread, 0u);

    // No uncached record: only the cached automatic mail.
    std::vector<Folder> other = {folder("INBOX", 3)};
    subtract_hidden_unread(*db, "a2", other);
    EXPECT_EQ(other[0].unread, 2u);

    // The listing's name is the same step.
    std::vector<Folder> again = {folder("INBOX", 5)};
    cache_unread_counts(*db, "a1", again);
    EXPECT_EQ(again[0].unread, 2u);
}

// The folder list asks this at every start: with a big cache it must come
// from the small index of unseen mail, not from every cached row.
TEST(SubtractHiddenUnread, ReadsTheCacheThroughIndexes) {
    TempDir dir;
    auto db = open_or_die(dir.db());
    add_account(*db, "a1");
    for (std::uint32_t uid = 1; uid <= 40; ++uid)
        put_mail(*db, mail([&](CachedMail& m) {
            m.uid = uid;
            m.seen = uid % 2 == 0;
            if (uid % 5 == 0) m.kind = "receipt";
            if (uid % 7 == 0) m.kind = "dsn";
        }));
    std::vector<Folder> folders = {folder("INBOX", 20)};
    const auto ran = statements_run(*db, [&] { subtract_hidden_unread(*db, "a1", folders); });
    EXPECT_EQ(folders[0].unread, 20u - 3u);  // receipts 5, 15, 25; the unresolved reports 7, 21, 35 stay counted
    int counted = 0;
    for (const auto& sql : ran) {
        if (sql.find("emails_cache") == std::string::npos) continue;
        const std::string plan = query_plan(*db, sql);
        if (sql.find("seen = 0") != std::string::npos) {
            ++counted;
            EXPECT_NE(plan.find("COVERING INDEX idx_emails_unseen"), std::string::npos) << sql << "\n" << plan;
        }
        EXPECT_FALSE(scans_a_table(plan)) << sql << "\n" << plan;
    }
    EXPECT_EQ(counted, 1);
}

}  // namespace
}  // namespace velta::storage
