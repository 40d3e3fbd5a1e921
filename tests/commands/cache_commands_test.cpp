/*
 * Checks the cache commands against a real store filled with known images, mails and folders,
 * comparing both the JSON replies and the rows left in the tables. Size figures come from blobs of
 * known length, so the expected bytes can be worked out by hand. The last test holds the store
 * from another thread to show that commands wait for it.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/account_fixture.h"
#include "core/memory_credential_store.h"
#include "core/ui_language.h"
#include "storage/db/image_cache.h"
#include "storage/mail_fixture.h"

namespace velta::commands {
namespace {

using testing::AccountFixture;
using testing::ok;

// Starts with one IMAP and one POP3 account; the second is switched by SQL after being added.
// Clearing mail treats the two differently.
struct CacheFixture : AccountFixture {
    CacheFixture() : AccountFixture(std::make_shared<MemoryCredentialStore>()) {
        storage::testing::add_account(*db(), "imap");
        storage::testing::add_account(*db(), "pop");
        run("UPDATE accounts SET protocol = 'pop3' WHERE id = 'pop'");
    }
    void run(const std::string& sql) {
        storage::testing::with(*db(), [&](storage::Connection& c) { storage::testing::exec(c, sql); });
    }
    std::int64_t count(const std::string& sql) {
        std::int64_t n = -1;
        storage::testing::with(*db(), [&](storage::Connection& c) { n = c.query_row(sql, {}, storage::col0_int64).value(); });
        return n;
    }
    // Stores kib * 1024 bytes, with `at` as the time that eviction ranks by. The ASSERT leaves
    // this helper only, so after a failed insert the test goes on.
    void image(const std::string& hash, std::size_t kib, std::int64_t at) {
        ASSERT_TRUE(storage::db_put_cached_image(*db(), hash, "https://img/" + hash, "image/png",
                                                 std::vector<std::uint8_t>(kib * 1024, 1), at)
                        .ok());
    }
    void mail(const std::string& account, std::uint32_t uid) {
        storage::testing::MailRow m;
        m.account = account;
        m.uid = uid;
        m.body_text = "bonjour";
        storage::testing::insert_mail(*db(), m);
    }
};

TEST(ImageCacheCommands, TheBudgetKeepsTheNewestRunAndNeverWraps) {
    CacheFixture f;
    // Zero and negative budgets evict nothing: 600 + 500 + 100 KiB stay. With 1 MiB, a fits, a + b
    // is 1100 KiB and overflows, so b and everything older go, leaving 600 * 1024 = 614400.
    const struct {
        std::string max_mb;
        std::int64_t left;
    } cases[] = {
        {"0", 1200 * 1024},
        {"-3", 1200 * 1024},
        // 2^44 + 1 MiB would wrap to a budget of 1 MiB; saturated, it keeps everything.
        {"17592186044417", 1200 * 1024},
        {"9223372036854775807", 1200 * 1024},
        {"1", 614400},
    };
    // Puts all three images back in each round, so no case depends on what an earlier one evicted.
    for (const auto& c : cases) {
        f.image("a", 600, 3);  // newest
        f.image("b", 500, 2);
        f.image("c", 100, 1);  // would fit alone, but comes after the overflow
        EXPECT_EQ(f.answer("evict_image_cache", R"({"maxMb":)" + c.max_mb + "}"), ok(std::to_string(c.left))) << c.max_mb;
    }
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM image_cache WHERE url_hash = 'a'"), 1);
    // A fraction and a missing budget are both argument errors, not a budget of zero.
    EXPECT_FALSE(f.answer("evict_image_cache", R"({"maxMb":1.5})").ok);
    EXPECT_FALSE(f.answer("evict_image_cache", "{}").ok);
    // An exact fit stays; equal times count the smaller hash first.
    f.run("DELETE FROM image_cache");
    // x and y make 1024 KiB, exactly the 1 MiB allowed. The older z would make 1025 and is
    // evicted.
    f.image("y", 512, 5);
    f.image("x", 512, 5);
    f.image("z", 1, 1);
    EXPECT_EQ(f.answer("evict_image_cache", R"({"maxMb":1})"), ok("1048576"));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM image_cache WHERE url_hash IN ('x', 'y')"), 2);
}

TEST(ImageCacheCommands, FiguresAndClearingTakeTheAvatarsToo) {
    CacheFixture f;
    EXPECT_EQ(f.answer("image_cache_stats"), ok(R"({"count":0,"bytes":0})"));
    EXPECT_EQ(f.answer("clear_image_cache"), ok("0"));
    f.image("a", 2, 1);
    f.image("b", 1, 2);
    ASSERT_TRUE(storage::db_put_avatar(*f.db(), "x@example.org", std::nullopt, 1).ok());
    // 2 KiB + 1 KiB = 3072 bytes. The avatar is not part of these figures, though clearing removes
    // it.
    EXPECT_EQ(f.answer("image_cache_stats"), ok(R"({"count":2,"bytes":3072})"));
    EXPECT_EQ(f.answer("image_cache_size"), ok("3072"));
    // Two images were just removed, yet the answer is 0: it is not the number deleted.
    EXPECT_EQ(f.answer("clear_image_cache"), ok("0"));
    // Counts cannot be negative, so a sum of 0 means both tables are empty.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM image_cache") + f.count("SELECT COUNT(*) FROM avatar_cache"), 0);
}

TEST(CacheCommands, ClearingKeepsPop3MailAndAnswersTheFiguresAfter) {
    CacheFixture f;
    f.mail("imap", 1);
    f.mail("imap", 2);
    f.mail("pop", 1);
    f.image("a", 1, 1);
    f.run("INSERT INTO folders_cache VALUES ('imap', '[]', 1), ('pop', '[]', 1)");
    auto stats = f.answer("cache_stats");
    ASSERT_TRUE(stats.ok);
    // rfind from position 0 compares the prefix alone; totalBytes is left open because the test
    // sets no value for it.
    EXPECT_EQ(stats.json.rfind(R"({"emails":3,"bodies":3,"images":1,"imageBytes":1024,"totalBytes":)", 0), 0u) << stats.json;
    auto cleared = f.answer("clear_email_cache");
    ASSERT_TRUE(cleared.ok) << cleared.json;
    // Both IMAP mails are gone and the POP3 one remains; images are untouched by this command. The
    // folder lists go for both accounts, as checked below.
    EXPECT_EQ(cleared.json.rfind(R"({"emails":1,"bodies":1,"images":1,"imageBytes":1024,)", 0), 0u) << cleared.json;
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM emails_cache WHERE account_id = 'pop'"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM folders_cache"), 0);
    f.mail("imap", 3);
    auto all = f.answer("clear_all_caches");
    ASSERT_TRUE(all.ok) << all.json;
    // The new IMAP mail is gone again, the POP3 mail survives even this command, and now the image
    // goes too.
    EXPECT_EQ(all.json.rfind(R"({"emails":1,"bodies":1,"images":0,"imageBytes":0,)", 0), 0u) << all.json;
}

TEST(CacheCommands, IntegrityIsEmptyOnASoundStoreAndNamesABrokenIndexInTheUiLanguage) {
    CacheFixture f;
    EXPECT_EQ(f.answer("cache_integrity"), ok("[]"));
    // Cuts three bytes off the index's data blocks to damage it. In FTS5, ids 1 and 10 hold the
    // averages and the structure record, so `id > 10` leaves those whole.
    f.run("INSERT INTO emails_fts(rowid, subject, body, from_text) VALUES (1, 'bonjour', 'le monde', 'x');"
          "INSERT INTO emails_fts(rowid, subject, body, from_text) VALUES (2, 'hallo', 'welt', 'y');"
          "UPDATE emails_fts_data SET block = substr(block, 1, length(block) - 3) WHERE id > 10;");
    set_ui_language(UiLanguage::German);
    auto report = f.answer("cache_integrity");
    // Set back before the assertions, since a failing ASSERT returns at once and would leave
    // German on for later tests.
    set_ui_language(UiLanguage::French);
    ASSERT_TRUE(report.ok);
    EXPECT_NE(report.json.find("\"Suchindex: "), std::string::npos) << report.json;
}

TEST(CacheCommands, LongJobsAndShortCommandsWaitForTheLockInsteadOfFailing) {
    CacheFixture f;
    f.mail("imap", 1);
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        storage::testing::with(*f.db(), [&](storage::Connection&) {
            held.set_value();
            release.get_future().wait();
        });
    });
    // Waits until the other thread really has the store; otherwise the commands could run before
    // it is held.
    held.get_future().wait();
    std::shared_ptr<test::ReplyCapture> clearing, counting;
    platform::Invocation clear_call = test::make_call("clear_email_cache", "{}", clearing);
    platform::Invocation stats_call = test::make_call("cache_stats", "{}", counting);
    // Both dispatches must return while the store is held. One that blocked here would never reach
    // the release below.
    ASSERT_TRUE(dispatch_command(f.app, clear_call));
    ASSERT_TRUE(dispatch_command(f.app, stats_call));
    EXPECT_FALSE(clearing->wait(std::chrono::milliseconds(50))) << "answered while the store was held";
    release.set_value();
    holder.join();
    // Which job gets the store first is not fixed, so only success is checked, not the figures.
    auto a = clearing->wait();
    auto b = counting->wait();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->ok) << a->json;
    EXPECT_TRUE(b->ok) << b->json;
}

}  // namespace
}  // namespace velta::commands
