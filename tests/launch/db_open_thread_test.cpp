/*
 * Runs run_db_open_thread against scripted steps and checks what it leaves in the StartupState, in
 * the log and in the order of its calls. A Script supplies the steps, and each step notes when it
 * ran and what the state showed at that moment. The sequence under test is: read the key, open
 * with retries, apply saved choices, hand out the database, start the indexer, catch up on
 * unindexed mails, run the continuation, report ready. The tests call it on their own thread, so
 * when it returns the results can be read without waiting.
 */
#include "launch/db_open_thread.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "launch/startup.h"
#include "core/ui_language.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"
#include "support/log_capture.h"

namespace velta::app {
namespace {

using storage::testing::TempDir;
using storage::testing::test_options;

// Code 5 is what makes an attempt worth repeating: the table of final failures below shows a
// database error with code 26 ending after one attempt.
const AppError kBusy = AppError::database("database is locked", 5 /* SQLITE_BUSY */);

// Scripted attempts: each call of `open` takes the next outcome; the real
// open runs when the script says so.
struct Script {
    TempDir dir;
    // An empty entry, or an index past the end, means the real open. Three busy outcomes therefore
    // give three refusals and a true database on the fourth call.
    std::vector<std::function<Result<std::shared_ptr<storage::Db>>()>> outcomes;
    std::size_t calls = 0;
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<StartupPhase> phases_seen_in_sleep;
    std::vector<std::string> order;
    // Held here as well as by the database, so a test can still ask after the run whether the
    // catch-up raised it.
    std::shared_ptr<storage::IndexWakeup> wake = std::make_shared<storage::IndexWakeup>();

    // The steps keep a pointer to this Script and a reference to the state, so both must outlive
    // the run and the Script must not be moved or copied in between.
    DbOpenSteps steps(StartupState& startup) {
        DbOpenSteps s;
        s.read_key = [] { return Result<std::string>(storage::testing::kKey); };
        // Checks the options the thread asks for, then opens with the test options instead. The
        // progress callback is carried over, since it belongs to the caller and would otherwise
        // not be called.
        s.open = [this](const std::filesystem::path& p, const storage::DbOpenOptions& o) {
            EXPECT_TRUE(o.final_checkpoint);
            EXPECT_EQ(o.key, storage::testing::kKey);
            std::size_t i = calls++;
            if (i < outcomes.size() && outcomes[i]) return outcomes[i]();
            storage::DbOpenOptions real = test_options();
            real.on_progress = o.on_progress;
            return storage::db_open(p, real);
        };
        // Returns at once, so the retry tests take no real time. The phase is read inside the
        // wait, which proves that Busy is published before the thread goes to sleep and not after
        // it wakes.
        s.sleep = [this, &startup](std::chrono::milliseconds d) {
            sleeps.push_back(d);
            phases_seen_in_sleep.push_back(startup.snapshot().phase);
        };
        // The label depends on whether the database has been handed out yet. Commands wait for
        // that moment, so saved choices applied later could be missed by the first of them.
        s.before_gate = [this, &startup](storage::Db&) {
            order.push_back(startup.database() ? "choix après la barrière" : "choix avant la barrière");
        };
        // The database is already published when the indexer starts, and the wakeup is attached
        // here. The next step depends on that: mails the catch-up queues can then wake the
        // indexer.
        s.start_indexer = [this, &startup](const std::shared_ptr<storage::Db>& db) {
            EXPECT_EQ(startup.database(), db);
            db->set_index_wakeup(wake);
            order.push_back("indexeur");
        };
        // The text tells whether a wakeup was attached at the time of the call, so running the
        // catch-up before the indexer would show up as a plain "rattrapage" in the expected order.
        s.index_missing = [this](storage::Db& db) {
            order.push_back(db.index_wakeup() ? "rattrapage réveillant l'indexeur" : "rattrapage");
            return storage::db_search_index_batch(db);
        };
        // The continuation sees the published database but a phase of Finishing: ready is reported
        // after it, not before.
        s.continuation = [this, &startup](const std::shared_ptr<storage::Db>& db) {
            EXPECT_EQ(startup.database(), db);
            EXPECT_EQ(startup.snapshot().phase, StartupPhase::Finishing);
            order.push_back("suite");
        };
        return s;
    }
};

TEST(DbOpenThread, BusyFileIsRetriedWithTheTableOfWaitsThenOpens) {
    auto& logs = test::LogCapture::get();
    auto mark = logs.mark();
    Script script;
    for (int i = 0; i < 3; ++i) script.outcomes.push_back([] { return Result<std::shared_ptr<storage::Db>>(kBusy); });
    StartupState startup;
    run_db_open_thread(startup, script.dir.db(), storage::kOpenRetryDelaysMs, script.steps(startup));

    using std::chrono::milliseconds;
    // One wait follows each refusal, and the successful fourth attempt adds none: 500, 1000 and
    // 2000 ms.
    EXPECT_EQ(script.sleeps, (std::vector<milliseconds>{milliseconds(500), milliseconds(1000), milliseconds(2000)}));
    EXPECT_EQ(script.phases_seen_in_sleep, std::vector<StartupPhase>(3, StartupPhase::Busy));
    EXPECT_EQ(script.order, (std::vector<std::string>{"choix avant la barrière", "indexeur",
                                                      "rattrapage réveillant l'indexeur", "suite"}));
    StartupStatus st = startup.snapshot();
    EXPECT_TRUE(st.ready);
    EXPECT_EQ(st.phase, StartupPhase::Ready);
    EXPECT_FALSE(st.warning);
    ASSERT_NE(startup.database(), nullptr);

    std::string lines = logs.since(mark);
    EXPECT_NE(lines.find("base tenue par un autre processus, nouvel essai dans 2000 ms"), std::string::npos);
    EXPECT_NE(lines.find("démarrage : clé du cache lue dans le trousseau en "), std::string::npos);
    EXPECT_NE(lines.find("démarrage : base prête en "), std::string::npos);
}

TEST(DbOpenThread, FinalFailuresAreRecordedOnce) {
    // A null key or open keeps the Script's own step. Nine attempts are the first one plus one
    // after each of eight waits. A refused key gives zero attempts, as the open is not reached. An
    // empty error means the text is not compared, only that the failure counts as a key error.
    const struct {
        const char* name;
        std::function<Result<std::string>()> key;
        std::function<Result<std::shared_ptr<storage::Db>>()> open;
        std::size_t attempts;
        std::string error;
        bool key_error;
    } cases[] = {
        {"locked for longer than all waits", nullptr, [] { return Result<std::shared_ptr<storage::Db>>(kBusy); }, 9,
         "database: database is locked", false},
        {"credential store refuses", [] {
             return Result<std::string>(AppError::keyring(KeyringError{KeyringError::Kind::NoStorageAccess, "pas de bus"}));
         }, nullptr, 0, "", true},
        {"fault inside the open", nullptr,
         []() -> Result<std::shared_ptr<storage::Db>> { throw std::runtime_error("boom"); }, 1,
         "panique à l'ouverture de la base : boom", false},
        {"other database error", nullptr,
         [] { return Result<std::shared_ptr<storage::Db>>(AppError::database("file is not a database", 26)); }, 1,
         "database: file is not a database", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& logs = test::LogCapture::get();
        auto mark = logs.mark();
        Script script;
        StartupState startup;
        DbOpenSteps steps = script.steps(startup);
        if (c.key) steps.read_key = c.key;
        // The replacement bypasses the Script's open, so it has to count the call itself, and does
        // so before the outcome, which may throw. Capturing by reference works because the run
        // ends within this turn of the loop.
        if (c.open) steps.open = [&](const std::filesystem::path&, const storage::DbOpenOptions&) {
            ++script.calls;
            return c.open();
        };
        run_db_open_thread(startup, script.dir.db(), storage::kOpenRetryDelaysMs, steps);
        StartupStatus st = startup.snapshot();
        EXPECT_EQ(script.calls, c.attempts);
        // Waits lie between attempts, so there is one fewer than attempts: 8 for 9, and none where
        // the first failure is final.
        EXPECT_EQ(script.sleeps.size(), c.attempts == 9 ? 8u : 0u);
        EXPECT_EQ(st.phase, StartupPhase::Failed);
        EXPECT_FALSE(st.ready);
        EXPECT_EQ(st.key_error, c.key_error);
        if (!c.error.empty()) {
            EXPECT_EQ(st.error, c.error);
        }
        EXPECT_TRUE(script.order.empty());  // no continuation, nothing applied
        EXPECT_EQ(startup.database(), nullptr);
        // The log line must carry the same text the state reports, including for the credential
        // case whose text is not spelled out in the table.
        EXPECT_NE(logs.since(mark).find("ouverture de la base impossible : " + st.error.value_or("?")),
                  std::string::npos);
    }
}

TEST(DbOpenThread, AFaultInTheContinuationStillEndsReadyWithAWarning) {
    Script script;
    StartupState startup;
    DbOpenSteps steps = script.steps(startup);
    // By this step the database is open and published, so the exception becomes a warning beside a
    // ready state instead of a failed start.
    steps.continuation = [](const std::shared_ptr<storage::Db>&) { throw std::runtime_error("contacts en panne"); };
    run_db_open_thread(startup, script.dir.db(), storage::kOpenRetryDelaysMs, steps);
    StartupStatus st = startup.snapshot();
    EXPECT_TRUE(st.ready);
    EXPECT_EQ(st.phase, StartupPhase::Ready);
    EXPECT_EQ(st.warning, "contacts en panne");
}

TEST(DbOpenThread, CachedMailsWithoutEntryAreIndexedAndAFailedCatchUpDoesNotStopStartUp) {
    auto& logs = test::LogCapture::get();
    Script script;
    {
        // The handle is dropped at the end of the block, before the thread opens the same file.
        // The row goes in by plain SQL, without an index entry, which leaves exactly one mail for
        // the catch-up to find.
        auto db = storage::testing::open_or_die(script.dir.db());
        storage::testing::add_account(*db, "a1");
        storage::testing::with(*db, [](storage::Connection& c) {
            storage::testing::exec(c, "INSERT INTO emails_cache (id, account_id, folder, uid, subject, body_text, "
                                      "body_cached_at) VALUES ('a1:INBOX:1', 'a1', 'INBOX', 1, 'Hello', 'words', 1)");
        });
    }
    // Both passes use the same database file, but each has a fresh state and its own log mark, so
    // a line written by the first pass cannot satisfy the second.
    for (bool fail : {false, true}) {
        auto mark = logs.mark();
        StartupState startup;
        DbOpenSteps steps = script.steps(startup);
        if (fail) steps.index_missing = [](storage::Db&) -> Result<std::uint64_t> { return AppError::database("disque plein"); };
        run_db_open_thread(startup, script.dir.db(), storage::kOpenRetryDelaysMs, steps);
        EXPECT_TRUE(startup.snapshot().ready);
        const std::string lines = logs.since(mark);
        // Comparing with the flag checks both directions: each message has to appear in its own
        // pass and be missing from the other. The timing line is expected in both, as a failed
        // catch-up still ends the step.
        EXPECT_EQ(lines.find("startup reindex picked up 1 emails") != std::string::npos, !fail) << lines;
        EXPECT_EQ(lines.find("startup reindex skipped: database: disque plein") != std::string::npos, fail) << lines;
        EXPECT_NE(lines.find("démarrage : mails sans index cherchés en "), std::string::npos);
        if (!fail) {
            EXPECT_TRUE(script.wake->take_pending());
        }
    }
}

TEST(DbOpenThread, TheSavedLanguageIsInForceBeforeTheFirstCommandGetsThrough) {
    Script script;
    {
        auto db = storage::testing::open_or_die(script.dir.db());
        ASSERT_TRUE(storage::db_set_setting(*db, "ui_language", "de").ok());
    }
    // The process language differs from the saved "de", so German can be seen below only if the
    // saved choice was applied.
    set_ui_language(UiLanguage::French);
    StartupState startup;
    DbOpenSteps steps = script.steps(startup);
    steps.before_gate = restore_saved_choices;
    std::optional<UiLanguage> seen_by_first_command;
    // Stands in for a command that arrives early: it blocks until the database is handed out and
    // reads the language straight away. The result needs no lock because it is read after the
    // join.
    auto waiter = std::thread([&] {
        if (startup.wait_for_database().ok()) seen_by_first_command = ui_language();
    });
    run_db_open_thread(startup, script.dir.db(), storage::kOpenRetryDelaysMs, steps);
    waiter.join();
    EXPECT_EQ(seen_by_first_command, UiLanguage::German);
    // The language is shared by the whole process, so German must not carry over to the tests that
    // follow.
    set_ui_language(UiLanguage::French);
}

TEST(DbOpenThread, FaultTextIsTheMessageOrPanique) {
    // A standard exception gives its message and a thrown string gives itself. Anything else, here
    // an int, has no text to show and falls back to the fixed word.
    EXPECT_EQ(fault_message_text(std::make_exception_ptr(std::runtime_error("disque plein"))), "disque plein");
    EXPECT_EQ(fault_message_text(std::make_exception_ptr(std::string("texte"))), "texte");
    EXPECT_EQ(fault_message_text(std::make_exception_ptr(42)), "panique");
}

}  // namespace
}  // namespace velta::app
