// A long writer's pacing on the store's one connection: its settings while
// it runs and after (a killed run included), the journal folded back between
// holds, and the holds sized by work.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "storage/bulk_writes.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/mail_cache_writes.h"
#include "storage_test_support.h"

namespace velta::storage {
namespace {

using namespace testing;

struct Settings {
    std::int64_t autocheckpoint = -1, synchronous = -1, automerge = -1, crisismerge = -1, cache_size = 0;
    bool operator==(const Settings&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Settings& s) {
    return os << "{autocheckpoint " << s.autocheckpoint << ", synchronous " << s.synchronous << ", automerge "
              << s.automerge << ", crisismerge " << s.crisismerge << ", cache_size " << s.cache_size << "}";
}

Settings settings_of(Db& db) {
    Settings s;
    with(db, [&](Connection& c) {
        s.autocheckpoint = int_of(c, "PRAGMA wal_autocheckpoint");
        s.synchronous = int_of(c, "PRAGMA synchronous");
        s.automerge = int_of(c, "SELECT COALESCE((SELECT v FROM emails_fts_config WHERE k = 'automerge'), 4)");
        s.crisismerge = int_of(c, "SELECT COALESCE((SELECT v FROM emails_fts_config WHERE k = 'crisismerge'), 16)");
        s.cache_size = int_of(c, "PRAGMA cache_size");
    });
    return s;
}

constexpr Settings kPaced{0, 1, 0, 64, -2048};

std::vector<EmailSummary> summaries(std::uint32_t n) {
    std::vector<EmailSummary> out;
    for (std::uint32_t uid = 1; uid <= n; ++uid) {
        EmailSummary s;
        s.uid = uid;
        s.folder = "INBOX";
        s.message_id = "<m" + std::to_string(uid) + "@x>";
        s.from_addr = "ann@x.org";
        s.subject = "Report " + std::to_string(uid);
        s.snippet = "Numbers";
        s.received_at = 1700000000 + uid;
        out.push_back(std::move(s));
    }
    return out;
}

std::int64_t cached_rows(Db& db) {
    std::int64_t n = -1;
    with(db, [&](Connection& c) { n = int_of(c, "SELECT COUNT(*) FROM emails_cache"); });
    return n;
}

TEST(BulkWrites, SettingsHoldWhileAnyWriterRunsAndComeBackAfterTheLast) {
    TempDir dir;
    auto db = open_or_die(dir.db());
    const Settings before = settings_of(*db);
    EXPECT_EQ(before, (Settings{1000, 2, 4, 16, -65536}));
    {
        auto first = BulkWrites::enter(db);
        auto second = BulkWrites::enter(db);
        EXPECT_EQ(first, second);
        EXPECT_EQ(settings_of(*db), kPaced);
        first.reset();
        EXPECT_EQ(settings_of(*db), kPaced) << "the second writer still runs";
    }
    EXPECT_EQ(settings_of(*db), before);
    // A later writer starts again from the restored settings.
    { auto again = BulkWrites::enter(db); }
    EXPECT_EQ(settings_of(*db), before);
    // Found without the automatic checkpoint (another long pass had it off
    // and ends first): the connection gets it back all the same.
    with(*db, [](Connection& c) { exec(c, "PRAGMA wal_autocheckpoint = 0"); });
    { auto during_other_pass = BulkWrites::enter(db); }
    EXPECT_EQ(settings_of(*db), before);
}

TEST(BulkWrites, TheJournalIsFoldedBackWithoutTheAutomaticCheckpoint) {
    TempDir dir;
    auto db = open_or_die(dir.db());
    add_account(*db, "a1");
    auto pacing = BulkWrites::enter(db);
    WriteHold hold;
    hold.max_rows = 7;
    hold.between = [&] { pacing->between_holds(); };
    ASSERT_TRUE(db_store_email_summaries(*db, "a1", "INBOX", summaries(40), hold).ok());
    pacing->checkpoint_now();
    EXPECT_GE(pacing->checkpoints(), 1u);

    // The main file alone, as a power cut after the checkpoint leaves it,
    // holds every row.
    const auto copy = dir.path() / "copy.sqlite";
    std::filesystem::copy_file(dir.db(), copy);
    auto copied = open_or_die(copy);
    ASSERT_TRUE(copied);
    EXPECT_EQ(cached_rows(*copied), 40);

    // Leaving writes the index's merge settings back before its last
    // checkpoint: the main file alone holds them, so no commit came after.
    pacing.reset();
    const auto after = dir.path() / "after.sqlite";
    std::filesystem::copy_file(dir.db(), after);
    Connection c = raw_connection(after);
    EXPECT_EQ(int_of(c, "SELECT COALESCE((SELECT v FROM emails_fts_config WHERE k = 'automerge'), 4)"), 4);
    EXPECT_EQ(int_of(c, "SELECT COALESCE((SELECT v FROM emails_fts_config WHERE k = 'crisismerge'), 16)"), 16);
}

TEST(BulkWrites, CommittedRowsSurviveAKilledProcessAndTheNextRunRestoresTheIndexMerging) {
    TempDir dir;
    {
        auto db = open_or_die(dir.db());
        add_account(*db, "a1");
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto r = db_open(dir.db(), test_options());
        if (!r.ok()) _exit(2);
        auto pacing = BulkWrites::enter(*r);
        WriteHold hold;
        hold.max_rows = 3;
        hold.between = [&] { pacing->between_holds(); };
        if (!db_store_email_summaries(**r, "a1", "INBOX", summaries(25), hold).ok()) _exit(3);
        // Killed with the journal never folded back nor the settings restored.
        kill(getpid(), SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
    auto db = open_or_die(dir.db());
    EXPECT_EQ(cached_rows(*db), 25);
    // The index keeps its merge settings in the file: the killed run left
    // them changed, and the open after it puts the defaults back; the next
    // pacing restores those, not the killed run's.
    EXPECT_EQ(settings_of(*db), (Settings{1000, 2, 4, 16, -65536}));
    { auto again = BulkWrites::enter(db); }
    EXPECT_EQ(settings_of(*db), (Settings{1000, 2, 4, 16, -65536}));
}

TEST(WriteHolds, EveryRowIsStoredWhateverSizesTheHolds) {
    struct Case {
        const char* name;
        std::size_t max_rows;
        std::chrono::microseconds max_work;
        std::size_t rows;
        std::size_t holds;  // expected; 0: more than one, as many as the time taken makes
    };
    const Case cases[] = {
        {"by count", 4, std::chrono::seconds(10), 10, 3},
        {"one hold", 500, std::chrono::seconds(10), 10, 1},
        {"no time: one row a hold", 500, std::chrono::microseconds(0), 6, 6},
        {"by time", 500, std::chrono::microseconds(50), 40, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        auto db = open_or_die(dir.db());
        add_account(*db, "a1");
        std::size_t between = 0;
        WriteHold hold;
        hold.max_rows = k.max_rows;
        hold.max_work = k.max_work;
        hold.between = [&] { ++between; };
        ASSERT_TRUE(db_store_email_summaries(*db, "a1", "INBOX", summaries(k.rows), hold).ok());
        EXPECT_EQ(cached_rows(*db), static_cast<std::int64_t>(k.rows));
        if (k.holds) {
            EXPECT_EQ(between + 1, k.holds);
        } else {
            EXPECT_GT(between, 0u) << "a hold past its time commits";
        }

        std::vector<EmailDetail> mails;
        for (std::uint32_t uid = 1; uid <= k.rows; ++uid) {
            EmailDetail m;
            m.uid = uid;
            m.folder = "INBOX";
            m.message_id = "<m" + std::to_string(uid) + "@x>";
            m.subject = "Report " + std::to_string(uid);
            m.body_text = std::string(100, 'x');
            mails.push_back(std::move(m));
        }
        between = 0;
        ASSERT_TRUE(db_store_cached_emails(*db, "a1", "INBOX", mails, hold).ok());
        auto bodies = db_list_body_cached_uids(*db, "a1", "INBOX");
        ASSERT_TRUE(bodies.ok());
        EXPECT_EQ(bodies->size(), k.rows);
        if (k.holds) {
            EXPECT_EQ(between + 1, k.holds);
        }
    }
}

TEST(WriteHolds, AFailedHoldKeepsTheEarlierOnesAndLeavesTheConnectionWhole) {
    TempDir dir;
    auto db = open_or_die(dir.db());
    add_account(*db, "a1");
    std::vector<EmailSummary> rows = summaries(9);
    // The seventh row is refused, so the third hold fails.
    with(*db, [](Connection& c) {
        exec(c, "CREATE TRIGGER refuse_seven BEFORE INSERT ON emails_cache WHEN NEW.uid = 7 "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    });
    WriteHold hold;
    hold.max_rows = 3;
    EXPECT_FALSE(db_store_email_summaries(*db, "a1", "INBOX", rows, hold).ok());
    EXPECT_EQ(cached_rows(*db), 6);
    // The connection is whole: the next write goes through.
    with(*db, [](Connection& c) { exec(c, "DROP TRIGGER refuse_seven"); });
    EXPECT_TRUE(db_store_email_summaries(*db, "a1", "INBOX", rows, hold).ok());
    EXPECT_EQ(cached_rows(*db), 9);
}

}  // namespace
}  // namespace velta::storage
