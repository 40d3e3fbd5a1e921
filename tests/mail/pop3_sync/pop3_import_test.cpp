// Downloaded messages in the local store: raw bytes and unique id together,
// the list row, the row of a message the parser rejects, and an import cut
// short after its transaction finished by the next run.
#include <gtest/gtest.h>

#include "core/ui_language.h"
#include "mail/pop3_sync/pop3_import.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/delivery.h"
#include "storage/db/pop3_local.h"
#include "storage/db/receipts.h"
#include "storage/storage_test_support.h"

namespace velta::pop3 {
namespace {

using namespace storage::testing;

// Imports mail through DbPop3Store into a database in a temporary directory and reads the tables
// back with plain SQL, so the stored rows are checked and not just the store's own answers. An
// import keeps the raw bytes and unique id even when the derived rows fail; known() returns the
// recorded ids and also writes the rows still owed, which is why some tests call it before they
// look at emails_cache. Each test starts with an empty database holding the account "acc", so uids
// begin at 1 and can be named outright.
struct Store : ::testing::Test {
    void SetUp() override {
        set_ui_language(UiLanguage::English);
        db = open_or_die(dir.db());
        // A fatal failure in SetUp keeps the test body from running, so no test dereferences a
        // null db.
        ASSERT_TRUE(db);
        add_account(*db, "acc");
    }
    std::string text(const std::string& sql) {
        std::string out;
        with(*db, [&](storage::Connection& c) { out = text_of(c, sql); });
        return out;
    }
    std::int64_t number(const std::string& sql) {
        // COUNT(*) never gives -1, so a query that did not run cannot pass for an empty table.
        std::int64_t out = -1;
        with(*db, [&](storage::Connection& c) { out = int_of(c, sql); });
        return out;
    }
    // Declared before db and therefore destroyed after it: the directory outlives the fixture's
    // handle on the database inside it.
    TempDir dir;
    std::shared_ptr<storage::Db> db;
};

// The body mixes a run of blanks, an empty line and a tab to give the snippet something to
// collapse. The date is in UTC, so received_at can be compared with a fixed number whatever the
// machine's time zone.
const std::string kMail =
    "From: Ann Example <ann@test.local>\r\nTo: me@test.local\r\nSubject: Hello there\r\n"
    "Message-ID: <m1@test.local>\r\nDate: Mon, 7 Feb 2022 10:00:00 +0000\r\n\r\n"
    "first   line\r\n\r\n\tsecond line\r\n";

// A watcher's store, once the watcher is stopped: nothing lands.
TEST_F(Store, AStoppedWatchersStoreWritesNothing) {
    CancelToken stop;
    DbPop3Store store(db, "acc", {}, stop);
    // Cancelled only after the store was built, so the token has to be looked at when a write is
    // tried, not just at construction.
    stop.cancel();
    EXPECT_FALSE(store.import("uidl-1", kMail, 1000).ok());
    EXPECT_FALSE(store.forget_except({}).ok());
    // Uid 1 is the one a first import into this empty INBOX would have received.
    auto raw = storage::db_get_local_message(*db, "acc", "INBOX", 1);
    ASSERT_TRUE(raw.ok());
    // Two layers: ok() above says the read worked, and the empty optional here says there is no
    // such message.
    EXPECT_FALSE(*raw) << "a stopped watcher's import stored the message";
    // Asked through a second store without the token, so the empty answer speaks for the database
    // and not for the stop.
    DbPop3Store running(db, "acc");
    EXPECT_TRUE(running.known().value().empty());
}

TEST_F(Store, ImportKeepsRawIdAndListRowTogether) {
    DbPop3Store store(db, "acc");
    auto first = store.import("uidl-1", kMail, 1000);
    ASSERT_TRUE(first.ok()) << first.error().text();
    auto second = store.import("uidl-2", "Subject: two\r\n\r\nx\r\n", 1001);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(first->uid, 1u);
    EXPECT_EQ(second->uid, 2u);
    EXPECT_FALSE(first->automatic);

    auto known = store.known();
    ASSERT_TRUE(known.ok());
    // The pair holds the uid and the time handed to import(), not the Date header of the mail. The
    // deletion rules count a message's age from this time.
    EXPECT_EQ(known->at("uidl-1"), (std::pair<std::uint32_t, std::int64_t>{1, 1000}));
    auto raw = storage::db_get_local_message(*db, "acc", "INBOX", 1);
    ASSERT_TRUE(raw.ok() && *raw);
    // Compared byte for byte, line ends included, since the stored copy has to be the message
    // exactly as it came.
    EXPECT_EQ(std::string((*raw)->begin(), (*raw)->end()), kMail);

    const std::string row = "FROM emails_cache WHERE account_id = 'acc' AND folder = 'INBOX' AND uid = 1";
    EXPECT_EQ(text("SELECT from_addr " + row), "ann@test.local");
    EXPECT_EQ(text("SELECT from_name " + row), "Ann Example");
    EXPECT_EQ(text("SELECT subject " + row), "Hello there");
    EXPECT_EQ(text("SELECT message_id " + row), "<m1@test.local>");  // as the mail carried it
    EXPECT_EQ(number("SELECT received_at " + row), 1644228000);
    // Each run of blanks, tabs and line ends becomes one space and the trailing line end goes, so
    // "first   line", an empty line and a tabbed "second line" read as one line.
    EXPECT_EQ(text("SELECT snippet " + row), "first line second line");
    EXPECT_EQ(number("SELECT seen " + row), 0);
    EXPECT_EQ(text("SELECT body_text " + row).find("second line") != std::string::npos, true);
    // Written with it: the search entry and the extras row.
    EXPECT_EQ(number("SELECT COUNT(*) FROM emails_search_meta"), 2);
    EXPECT_EQ(number("SELECT COUNT(*) FROM mail_extras WHERE account_id = 'acc' AND folder = 'INBOX'"), 2);
}

// The rows are written in the message's own commit; when they fail, the
// message and its unique id are kept without a trace of the rows, and the
// next run writes them.
TEST_F(Store, FailedRowsKeepTheMessageAndItsUniqueId) {
    // The trigger makes each insert into mail_extras fail, which stands in for a failing row
    // write. Its message text shows up in the error, so the test can tell that this fault and no
    // other ended the import.
    with(*db, [&](storage::Connection& c) {
        ASSERT_TRUE(c.execute_batch("CREATE TRIGGER no_extras BEFORE INSERT ON mail_extras "
                                    "BEGIN SELECT RAISE(ABORT, 'no extras'); END;")
                        .ok());
    });
    DbPop3Store store(db, "acc");
    auto r = store.import("uidl-1", kMail, 1000);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text().find("no extras"), std::string::npos) << r.error().text();
    EXPECT_EQ(number("SELECT COUNT(*) FROM local_messages"), 1);
    EXPECT_EQ(number("SELECT uid FROM pop3_uidl WHERE uidl = 'uidl-1'"), 1);
    // Only the insert into mail_extras is blocked, yet all three tables are empty: the derived
    // rows are stored together or not at all.
    for (const char* table : {"emails_cache", "emails_search_meta", "mail_extras"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(number(std::string("SELECT COUNT(*) FROM ") + table), 0);
    }

    with(*db, [&](storage::Connection& c) { ASSERT_TRUE(c.execute_batch("DROP TRIGGER no_extras").ok()); });
    // This call does the repair: with the trigger gone, known() writes the owed rows, and the
    // queries after it find them without another import.
    auto known = store.known();
    ASSERT_TRUE(known.ok());
    EXPECT_TRUE(known->contains("uidl-1"));
    EXPECT_EQ(text("SELECT subject FROM emails_cache WHERE uid = 1"), "Hello there");
    EXPECT_EQ(number("SELECT COUNT(*) FROM emails_search_meta"), 1);
}

// 500 repeats of "wörd" with blanks and a line end collapse to about 2500 characters, far over the
// limit. SQLite's length() counts characters of text, not bytes, so the 200 kept characters, 40
// times "wörd ", take 240 bytes in UTF-8; a cut at 200 bytes would fail here.
TEST_F(Store, SnippetIsTwoHundredCharacters) {
    std::string body;
    for (int i = 0; i < 500; ++i) body += "wörd \r\n ";
    DbPop3Store store(db, "acc");
    ASSERT_TRUE(store.import("u", "Subject: long\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body, 1).ok());
    const std::string snippet = text("SELECT snippet FROM emails_cache WHERE uid = 1");
    EXPECT_EQ(number("SELECT length(snippet) FROM emails_cache WHERE uid = 1"), 200);
    EXPECT_EQ(snippet.find("  "), std::string::npos);
    EXPECT_TRUE(snippet.starts_with("wörd wörd"));
}

// Calls the storage function for the first step directly, which leaves the same state as a program
// that ended between the two steps: bytes and unique id present, list row absent.
TEST_F(Store, AnImportCutShortIsFinishedByTheNextRun) {
    // The transaction of raw bytes and unique id went through; the rows did not.
    auto uid = storage::db_put_pop3_download(*db, "acc", "INBOX", "uidl-9",
                                             std::span(reinterpret_cast<const std::uint8_t*>(kMail.data()), kMail.size()),
                                             5);
    ASSERT_TRUE(uid.ok()) << uid.error().text();
    EXPECT_EQ(number("SELECT COUNT(*) FROM emails_cache"), 0);
    DbPop3Store store(db, "acc");
    auto known = store.known();
    ASSERT_TRUE(known.ok());
    EXPECT_TRUE(known->contains("uidl-9"));  // never downloaded a second time
    EXPECT_EQ(text("SELECT subject FROM emails_cache WHERE uid = " + std::to_string(*uid)), "Hello there");
    // The rows were built from the bytes already stored, so there is still one copy of the
    // message.
    EXPECT_EQ(number("SELECT COUNT(*) FROM local_messages"), 1);
}

// Finishing a message late must have the same side effects as importing it in one go. Here known()
// has to classify the mail as a receipt and also match it against the saved request.
TEST_F(Store, AReceiptCutShortIsRecordedWhenTheNextRunFinishesIt) {
    // Saved before the receipt is processed, because a receipt is recorded only if its request is
    // already there. The id goes in with angle brackets and is looked up without them below.
    ASSERT_TRUE(storage::db_save_requested_receipt(*db, "acc", "<r1@test.local>", {"ann@x.example"}, 1).ok());
    const std::string receipt =
        "From: ann@x.example\r\nMIME-Version: 1.0\r\nContent-Type: multipart/report; "
        "report-type=disposition-notification; boundary=b\r\n\r\n--b\r\nContent-Type: "
        "message/disposition-notification\r\n\r\nFinal-Recipient: rfc822;ann@x.example\r\n"
        "Original-Message-ID: <r1@test.local>\r\n\r\n--b--\r\n";
    ASSERT_TRUE(storage::db_put_pop3_download(
                    *db, "acc", "INBOX", "uidl-r",
                    std::span(reinterpret_cast<const std::uint8_t*>(receipt.data()), receipt.size()), 5)
                    .ok());
    DbPop3Store store(db, "acc");
    ASSERT_TRUE(store.known().ok());
    EXPECT_EQ(text("SELECT kind FROM emails_cache WHERE uid = 1"), "receipt");
    EXPECT_EQ(text("SELECT recipient FROM read_receipts WHERE message_id = 'r1@test.local'"), "ann@x.example");
}

// A batch shares one commit; when one message's rows fail, the ones before
// it are stored whole, it keeps its bytes and unique id, and the ones after
// it leave no trace, so they come down again.
TEST_F(Store, ABatchStopsAtTheMessageThatFails) {
    // Read before any import, to compare with the value after the batches.
    const std::int64_t page_cache = number("PRAGMA cache_size");
    // Uids count up from 1, so the condition on uid 2 hits the second message of the batch and
    // lets the first one through.
    with(*db, [&](storage::Connection& c) {
        ASSERT_TRUE(c.execute_batch("CREATE TRIGGER no_second BEFORE INSERT ON mail_extras WHEN NEW.uid = 2 "
                                    "BEGIN SELECT RAISE(ABORT, 'no extras'); END;")
                        .ok());
    });
    DbPop3Store store(db, "acc");
    // All three carry the same bytes and thus the same Message-ID; the unique id alone tells them
    // apart.
    const std::vector<Pop3Fetched> batch = {{"a", kMail}, {"b", kMail}, {"c", kMail}};
    // Traced: "a" is stored whole as uid 1, "b" becomes uid 2 with bytes and unique id but no
    // rows, and "c" is never written. Only "a" is reported in stored, although "b" is already on
    // disk.
    Pop3BatchOutcome out = store.import_all(batch, 7);
    ASSERT_EQ(out.stored.size(), 1u);
    EXPECT_EQ(out.stored[0].uid, 1u);
    ASSERT_TRUE(out.failed);
    EXPECT_NE(out.failed->text().find("no extras"), std::string::npos) << out.failed->text();
    // The inner query sorts by uid first, so that the joined text has a fixed order to compare.
    EXPECT_EQ(text("SELECT group_concat(uidl || ':' || uid, ' ') FROM (SELECT * FROM pop3_uidl ORDER BY uid)"),
              "a:1 b:2");
    EXPECT_EQ(number("SELECT COUNT(*) FROM local_messages"), 2);
    EXPECT_EQ(number("SELECT COUNT(*) FROM emails_cache"), 1);
    EXPECT_EQ(number("SELECT COUNT(*) FROM emails_search_meta"), 1);

    // Without the fault a batch stores every message in order.
    with(*db, [&](storage::Connection& c) { ASSERT_TRUE(c.execute_batch("DROP TRIGGER no_second").ok()); });
    Pop3BatchOutcome rest = store.import_all({{"c", kMail}, {"d", kMail}}, 8);
    ASSERT_FALSE(rest.failed) << rest.failed->text();
    ASSERT_EQ(rest.stored.size(), 2u);
    // Uid 2 still belongs to "b", so "c" continues at 3.
    EXPECT_EQ(rest.stored[0].uid, 3u);
    EXPECT_EQ(rest.stored[1].uid, 4u);
    EXPECT_EQ(number("SELECT COUNT(*) FROM emails_cache"), 3);  // uid 2 waits for the next run's known()
    // Batches write under a small page cache; the store's own bound is back
    // after both the failed and the whole batch.
    EXPECT_EQ(number("PRAGMA cache_size"), page_cache);
    // SQLite reads a negative cache_size as KiB, so the store's bound is 64 MiB.
    EXPECT_EQ(page_cache, -65536);
}

// The summary is taken straight from the header text, with CRLF or LF line ends, and a folded
// subject is joined with one space. A missing sender or date stays empty, while a missing subject
// gets a placeholder in the UI language, hence the English setting.
TEST(Pop3RawOnlySummary, FromTheRawHeaders) {
    set_ui_language(UiLanguage::English);
    struct Case {
        const char* what;
        std::string raw;
        std::optional<std::string> from, subject;
        std::optional<std::int64_t> date;
    } cases[] = {
        {"all three", "From: Bob <bob@test.local>\r\nSubject: Hi\r\nDate: Mon, 7 Feb 2022 10:00:00 +0000\r\n\r\nx",
         "bob@test.local", "Hi", 1644228000},
        {"folded subject, LF line ends", "Subject: one\n two\nFrom: a@b.test\n\nbody", "a@b.test", "one two", std::nullopt},
        {"no subject", "From: a@b.test\r\n\r\n", "a@b.test", "(no subject)", std::nullopt},
        {"header block ends at the first empty line", "X: y\r\n\r\nSubject: body\r\n", std::nullopt,
         "(no subject)", std::nullopt},
        {"nothing at all", "", std::nullopt, "(no subject)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const EmailSummary s = pop3_raw_only_summary(4, "INBOX", c.raw, false);
        EXPECT_EQ(s.uid, 4u);
        EXPECT_EQ(s.from_addr, c.from);
        EXPECT_EQ(s.subject, c.subject);
        EXPECT_EQ(s.received_at, c.date);
    }
}

TEST_F(Store, ForgettingKeepsOnlyWhatIsListed) {
    DbPop3Store store(db, "acc");
    ASSERT_TRUE(store.import("a", kMail, 1).ok());
    ASSERT_TRUE(store.import("b", kMail, 1).ok());
    // The argument lists the ids to keep, not the ones to remove.
    ASSERT_TRUE(store.forget_except({"b"}).ok());
    auto known = store.known();
    ASSERT_TRUE(known.ok());
    EXPECT_EQ(known->size(), 1u);
    EXPECT_TRUE(known->contains("b"));
    // An empty set forgets everything, so a caller must not pass one that is empty only because
    // its listing failed.
    ASSERT_TRUE(store.forget_except({}).ok());
    EXPECT_TRUE(store.known()->empty());
}

// Downloaded mail is classified as cached IMAP mail is: the kind rules and
// the smart category from the real header block.
TEST_F(Store, ClassifiedLikeImapMail) {
    const std::string report_type = "Content-Type: multipart/report; report-type=delivery-status; boundary=b\r\n\r\n";
    struct Case {
        const char* what;
        std::string raw;
        std::string kind;  // "" for none
        std::string category;
    } cases[] = {
        {"list mail", "From: news@x.example\r\nSubject: Weekly digest\r\nList-Unsubscribe: <mailto:u@x>\r\n\r\nhi\r\n",
         "", "newsletters"},
        {"ordinary", "From: ann@x.example\r\nSubject: Lunch\r\n\r\nhi\r\n", "", "primary"},
        {"delivery report", "From: MAILER-DAEMON@mx.example\r\nSubject: failed\r\nMIME-Version: 1.0\r\n" + report_type +
                                "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--\r\n",
         "dsn", ""},
        {"daemon bounce by subject", "From: postmaster@mx.example\r\nSubject: Undeliverable: hi\r\n\r\nx\r\n", "dsn", ""},
        {"automatic reply", "From: ann@x.example\r\nSubject: Out of office: away\r\n\r\nx\r\n", "autoreply", ""},
        {"unparsable bytes keep their header signs", "From: postmaster@mx.example\r\nSubject: Undeliverable\r\n", "dsn",
         ""},
    };
    DbPop3Store store(db, "acc");
    // The cases share one store, so each import needs a unique id of its own: k1, k2 and so on.
    std::uint32_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto imported = store.import("k" + std::to_string(++n), c.raw, 1);
        ASSERT_TRUE(imported.ok()) << imported.error().text();
        // A message counts as automatic exactly when it was given a kind, so newsletters, which
        // get only a category, are not automatic.
        EXPECT_EQ(imported->automatic, !c.kind.empty());
        const std::string row = " FROM emails_cache WHERE uid = " + std::to_string(imported->uid);
        // COALESCE turns NULL into an empty string, so "no kind" can be compared like the other
        // values.
        EXPECT_EQ(text("SELECT COALESCE(kind, '')" + row), c.kind);
        // An empty category in the table means it is not checked, not that the column has to be
        // empty.
        if (!c.category.empty()) { EXPECT_EQ(text("SELECT COALESCE(category_auto, '')" + row), c.category); }
    }
}

// Receipts and reports downloaded over POP3 are believed only for messages
// this account sent with that request, to that recipient.
TEST_F(Store, ReportsOnlyForRequestedMessages) {
    ASSERT_TRUE(storage::db_save_requested_receipt(*db, "acc", "<r1@test.local>", {"ann@x.example"}, 1).ok());
    ASSERT_TRUE(storage::db_save_delivery_request(*db, "acc", "<d1@test.local>", {"bob@x.example"}, 1).ok());
    // The reader appears both as sender and as Final-Recipient, and the id names the message the
    // receipt answers.
    auto receipt = [](const std::string& reader, const std::string& id) {
        return "From: " + reader + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/report; "
               "report-type=disposition-notification; boundary=b\r\n\r\n--b\r\nContent-Type: "
               "message/disposition-notification\r\n\r\nFinal-Recipient: rfc822;" + reader +
               "\r\nOriginal-Message-ID: <" + id + ">\r\n\r\n--b--\r\n";
    };
    // Each report has its own Message-ID, built from the recipient, while the last part quotes the
    // id of the message that failed. The notice row links the two.
    auto report = [](const std::string& who, const std::string& id) {
        return "From: MAILER-DAEMON@mx.example\r\nMessage-ID: <notice-" + who + ">\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/report; report-type=delivery-status; boundary=b\r\n\r\n--b\r\n"
               "Content-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx\r\n\r\nFinal-Recipient: rfc822; " +
               who + "\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n--b\r\nContent-Type: text/rfc822-headers\r\n\r\n"
               "Message-ID: <" + id + ">\r\n\r\n--b--\r\n";
    };
    DbPop3Store store(db, "acc");
    // Only imports 1 and 4 count. 2 names a reader who was not asked, 3 an unknown message, 5 a
    // recipient outside the request, and 6 a message that asked for a receipt but not for a
    // delivery report. The other four are still imported without an error; they just leave no
    // report rows.
    ASSERT_TRUE(store.import("1", receipt("ann@x.example", "r1@test.local"), 1).ok());
    ASSERT_TRUE(store.import("2", receipt("eve@x.example", "r1@test.local"), 1).ok());
    ASSERT_TRUE(store.import("3", receipt("ann@x.example", "other@test.local"), 1).ok());
    ASSERT_TRUE(store.import("4", report("bob@x.example", "d1@test.local"), 1).ok());
    ASSERT_TRUE(store.import("5", report("carol@x.example", "d1@test.local"), 1).ok());
    ASSERT_TRUE(store.import("6", report("bob@x.example", "r1@test.local"), 1).ok());
    EXPECT_EQ(number("SELECT COUNT(*) FROM read_receipts"), 1);
    EXPECT_EQ(text("SELECT recipient FROM read_receipts WHERE message_id = 'r1@test.local'"), "ann@x.example");
    EXPECT_EQ(number("SELECT COUNT(*) FROM delivery_reports"), 1);
    EXPECT_EQ(text("SELECT recipient || ' ' || status FROM delivery_reports WHERE message_id = 'd1@test.local'"),
              "bob@x.example 5.1.1");
    EXPECT_EQ(text("SELECT original_id FROM delivery_notices WHERE notice_id = 'notice-bob@x.example'"),
              "d1@test.local");
    // A notice is kept only for an accepted report, so carol's report and the one about r1 add
    // none.
    EXPECT_EQ(number("SELECT COUNT(*) FROM delivery_notices"), 1);
}

}  // namespace
}  // namespace velta::pop3
