/*
 * Exercises the cached-mail store against a real database: mails go in through the full-message
 * and listing writes, and the tests then check them through the read functions or with direct SQL
 * on the tables. Two builders, one for a complete mail and one for a listing row, give the same
 * Message-ID, subject and date for a given UID, so a test can write one after the other and see
 * which columns each write owns. Search rows, labels, vectors and category decisions are tied to a
 * mail by an id of account, folder and UID or by its Message-ID, and several tests follow them
 * through deletion and re-caching. Two further tests bound the cost of reads, by counting pages
 * and by inspecting query plans.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base64.h"
#include "storage/db/accounts.h"
#include "storage/db/cache_stats.h"
#include "storage/db/categories.h"
#include "storage/db/mail_cache_reads.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/db/mail_labels.h"
#include "storage/db/search_index.h"
#include "storage/db/settings.h"
#include "../mail_fixture.h"
#include "../query_plans.h"
#include "storage/thread_info.h"
#include "support/log_capture.h"

namespace velta::storage::testing {
namespace {

std::string b64(std::string_view s) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// The result depends on nothing but the UID, so a test can build the mail a second time as the
// expected value. Tests address the attachments by position: 0 is the inline image, 1 the ordinary
// file, 2 the forwarded message with a file of its own inside. Inserting one in front would shift
// those checks.
EmailDetail full_mail(std::uint32_t uid) {
    EmailDetail d;
    d.uid = uid;
    d.folder = "INBOX";
    d.message_id = "<m" + std::to_string(uid) + "@x>";
    d.references = {"<r1@x>", "<r2@x>"};
    d.from = EmailAddress{"Ann Smith", "ann@x.org"};
    d.to = {EmailAddress{std::nullopt, "me@y.org"}};
    d.cc = {EmailAddress{"Bob", "bob@y.org"}};
    d.subject = "Quarterly report";
    d.date = 1700000000 + uid;
    d.body_text = "Numbers inside";
    d.body_html = "<p>Numbers <b>inside</b></p>";
    // The hex escape ends at P, which is no hex digit, so the content is four bytes, as the size
    // says. The content id marks the image as inline, and the upper-case type has to come back as
    // written.
    Attachment logo{"logo.png", "IMAGE/png", 4, std::string("cid1"), b64("\x89PNG"), std::nullopt};
    Attachment pdf{"report.pdf", "application/pdf", 3, std::nullopt, b64("pdf"), std::nullopt};
    AttachedMessage inner;
    inner.subject = "Fwd";
    inner.body_text = "inner";
    inner.attachments = {pdf};
    Attachment forwarded{"fwd.eml", "message/rfc822", 10, std::nullopt, b64("raw"), inner};
    d.attachments = {logo, pdf, forwarded};
    d.seen = true;
    d.receipt_to = "ann@x.org";
    d.mdn_sent = true;
    d.meta.priority = "high";
    d.meta.answered = true;
    // A present but default value, so that the round trip tells "checked, nothing set" from
    // "absent".
    d.security = MailSecurity{};
    return d;
}

// The write helpers return void because ASSERT_TRUE needs that; a failed assertion leaves the
// helper, not the test that called it. The read helpers return a value, so they use EXPECT_TRUE
// and hand back an empty result on an error.
class MailCacheTest : public MailDbTest {
protected:
    // The folder comes from the mail itself, so a test that wants another folder sets it on the
    // mail and not here.
    void upsert(const EmailDetail& d, std::string account = "a1") {
        auto r = db_upsert_cached_email(db(), account, d.folder, d);
        ASSERT_TRUE(r.ok()) << r.error().text();
    }
    void summary(const EmailSummary& s, std::string account = "a1") {
        auto r = db_upsert_email_summary(db(), account, s.folder, s);
        ASSERT_TRUE(r.ok()) << r.error().text();
    }
    // An empty optional stands for both a failed read and a mail without a cached body; the first
    // also records a test failure.
    std::optional<EmailDetail> read(std::uint32_t uid, std::string folder = "INBOX") {
        auto r = db_get_cached_email(db(), "a1", folder, uid);
        EXPECT_TRUE(r.ok()) << r.error().text();
        return r.ok() ? *r : std::nullopt;
    }
    std::vector<EmailSummary> page(std::uint32_t limit = 50, std::uint32_t offset = 0) {
        auto r = db_list_cached_emails(db(), "a1", "INBOX", limit, offset);
        EXPECT_TRUE(r.ok()) << r.error().text();
        return r.ok() ? *r : std::vector<EmailSummary>{};
    }
    // The first argument is pasted into the SELECT, so it may be any SQL expression, such as
    // several columns joined with ||. Rows are picked by UID alone: a test that caches one UID in
    // several accounts or folders needs its own query.
    std::string column(std::string_view col, std::uint32_t uid = 1) {
        return text(fmt::format("SELECT {} FROM emails_cache WHERE uid = {}", col, uid));
    }
    // Dates grow with the UID, so a higher UID is a newer mail. Tests on page order and on the
    // newest sample rely on that.
    static EmailSummary listing(std::uint32_t uid) {
        EmailSummary s;
        s.uid = uid;
        s.folder = "INBOX";
        s.message_id = "<m" + std::to_string(uid) + "@x>";
        s.from_addr = "ann@x.org";
        s.subject = "Quarterly report";
        s.snippet = "Numbers";
        s.received_at = 1700000000 + uid;
        return s;
    }
};

TEST_F(MailCacheTest, FullMessageRoundTrip) {
    upsert(full_mail(1));
    auto got = read(1);
    ASSERT_TRUE(got);
    // Content survives the read for the inline image alone; the other attachments come back with
    // their name, type and size but without bytes.
    EmailDetail expected = full_mail(1);
    expected.attachments[1].content_base64.reset();                         // ordinary attachment: no content
    expected.attachments[2].content_base64.reset();
    expected.attachments[2].message->attachments[0].content_base64.reset();  // at every depth
    EXPECT_EQ(*got, expected);
    // In SQL || joins text, so each digit of the result is one condition: "111" means that all
    // three hold. In the next check "101" reads answered, not forwarded, receipt sent.
    EXPECT_EQ(column("has_attachments || (attachments_json IS NOT NULL) || (body_cached_at IS NOT NULL)"), "111");
    EXPECT_EQ(column("answered || forwarded || mdn_sent"), "101");
    EXPECT_EQ(column("meta_json"), R"({"priority":"high","answered":true})");
    // An empty indexed_at on the search row shows that the write left the mail waiting to be
    // indexed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_search_meta WHERE cache_id = 'a1:INBOX:1' AND indexed_at IS NULL"), 1);
}

TEST_F(MailCacheTest, FullUpsertColumnRules) {
    // The wakeup has to be attached before the write, or there would be no pending signal to take.
    auto wake = std::make_shared<IndexWakeup>();
    db().set_index_wakeup(wake);
    upsert(full_mail(1));
    EXPECT_TRUE(wake->take_pending());
    // The full-text rows share this rowid, so a second write of the mail must update the search
    // row in place. Replacing it would give a new rowid and part the two.
    const auto rowid = count("SELECT rowid FROM emails_search_meta");
    // The second write has the same UID and Message-ID but lacks most optional parts. It shows
    // which columns are overwritten with nothing and which keep their value.
    EmailDetail second = full_mail(1);
    second.from.reset();
    second.attachments.clear();
    second.mdn_sent = false;
    second.body_text.reset();
    second.body_html = "<div>Only &amp; html</div>";
    second.security.reset();
    upsert(second);
    struct Case {
        std::string_view sql, expected;
    } cases[] = {
        {"SELECT from_addr || '|' || from_name FROM emails_cache", "NULL"},
        {"SELECT has_attachments || attachments_json FROM emails_cache", "0[]"},
        {"SELECT mdn_sent FROM emails_cache", "1"},  // a sent receipt stays sent
        {"SELECT security_json FROM emails_cache", "NULL"},
        {"SELECT body_text FROM emails_cache", "NULL"},
        {"SELECT COUNT(*) FROM emails_search_meta", "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.sql), c.expected) << c.sql;
    EXPECT_EQ(count("SELECT rowid FROM emails_search_meta"), rowid);
    // The sender is gone from the index along with its column, so the combined query finds
    // nothing. The word "html" is still found although body_text is NULL, because the indexed text
    // is then taken from the HTML body.
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_fts WHERE emails_fts MATCH 'body:html AND from_text:ann'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM emails_fts WHERE emails_fts MATCH 'body:html'"), 1);
}

TEST_F(MailCacheTest, SummaryUpsertColumnRules) {
    // The rule files mails whose subject contains "quarterly" under notifications. The listing's
    // subject starts by matching it and stops matching in the step that changes the subject.
    run("INSERT INTO vltr_settings VALUES ('prefs', '{\"categoryRules\":[{\"match\":\"all\",\"conditions\":"
        "[{\"field\":\"subject\",\"value\":\"quarterly\"}],\"category\":\"notifications\"}]}')");
    upsert(full_mail(1));  // records the extras kind '' for <m1@x>
    EmailSummary s = listing(1);
    s.category = "promotions";
    s.kind = "reaction";
    s.references = {"<r1@x>"};
    s.in_reply_to = "<r1@x>";
    s.flags.priority = "low";
    summary(s);
    run("UPDATE emails_cache SET thread_id = 't1'");
    struct Step {
        std::string name;
        std::function<void(EmailSummary&)> change;
        std::vector<std::pair<std::string_view, std::string_view>> columns;
    } steps[] = {
        {"first listing", [](EmailSummary&) {},
         {{"category_auto", "promotions"}, {"category_rule", "notifications"}, {"kind", "NULL"},
          {"body_text", "Numbers inside"}, {"meta_json", R"({"priority":"high","answered":true})"},
          {"thread_refs", R"(["<r1@x>"])"}, {"priority", "low"}, {"thread_id", "t1"}, {"snippet", "Numbers"},
          {"to_json", R"([{"name":null,"addr":"me@y.org"}])"}}},
        {"no headers", [](EmailSummary& x) {
             x.category.reset();
             x.references.clear();
             x.in_reply_to.reset();
             x.flags.priority.reset();
         },
         {{"category_auto", "promotions"}, {"thread_refs", R"(["<r1@x>"])"}, {"in_reply_to", "<r1@x>"},
          {"priority", "low"}, {"thread_id", "t1"}}},
        {"subject changed", [](EmailSummary& x) { x.subject = "Budget"; },
         {{"category_rule", "NULL"}, {"thread_id", "NULL"}, {"subject", "Budget"}}},
        {"kind of another mail", [](EmailSummary& x) {
             x.message_id = "<other@x>";
             x.kind = "calendar-reply";
         },
         {{"kind", "calendar-reply"}}},
        {"dsn kept", [](EmailSummary& x) { x.kind = "dsn"; }, {{"kind", "dsn"}}},
    };
    for (auto& step : steps) {
        step.change(s);
        summary(s);
        for (auto [col, expected] : step.columns) EXPECT_EQ(column(col), expected) << step.name << ": " << col;
        if (step.name == "first listing") run("UPDATE emails_cache SET thread_id = 't1'");
    }
    // A listing arriving first: automatic kind settled by an earlier full read.
    EmailSummary fresh = listing(2);
    fresh.kind = "reaction";
    // The id is recorded without brackets while the listing carries them, so the two must be
    // compared in one form for the settled kind to be found.
    run("INSERT INTO mail_extras (account_id, folder, uid, message_id, kind) VALUES ('a1', 'INBOX', 2, 'm2@x', '')");
    summary(fresh);
    EXPECT_EQ(column("kind", 2), "NULL");
    EXPECT_EQ(column("body_cached_at IS NULL", 2), "1");
    // The recipients are the body's to write: a listing writes none.
    EXPECT_EQ(column("to_json", 2), "NULL");
}

// The body read stores the Message-ID bare, the listing with its brackets:
// relisting the same message must keep its conversation (and its body),
// another message under the UID must lose both.
TEST_F(MailCacheTest, RelistingAfterTheBodyReadKeepsTheConversationOfTheSameMessage) {
    const struct {
        std::string_view stored_id;
        std::string_view listed_id;
        std::string_view thread_id, body;
    } cases[] = {
        {"m1@x", "<m1@x>", "t1", "Numbers inside"},
        {"<m1@x>", " m1@x ", "t1", "Numbers inside"},
        {"m1@x", "<m2@x>", "NULL", "NULL"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty table; otherwise the row of the case before would decide
        // what counts as the same message.
        run("DELETE FROM emails_cache");
        summary(listing(1));
        EmailDetail body = full_mail(1);
        body.message_id = std::string(c.stored_id);
        upsert(body);
        run("UPDATE emails_cache SET thread_id = 't1'");
        EmailSummary again = listing(1);
        again.message_id = std::string(c.listed_id);
        summary(again);
        EXPECT_EQ(column("thread_id"), c.thread_id) << c.stored_id << " relisted as " << c.listed_id;
        EXPECT_EQ(column("body_text"), c.body) << c.stored_id << " relisted as " << c.listed_id;
    }
}

// A page goes in as one transaction; a row the store refuses must not take
// the page's other rows with it.
TEST_F(MailCacheTest, PageOfSummariesStoredTogetherOrRowByRow) {
    run("INSERT INTO vltr_settings VALUES ('prefs', '{\"categoryRules\":[{\"match\":\"all\",\"conditions\":"
        "[{\"field\":\"subject\",\"value\":\"quarterly\"}],\"category\":\"notifications\"}]}')");
    std::vector<EmailSummary> good{listing(1), listing(2), listing(3)};
    EXPECT_EQ(db_upsert_email_summaries(db(), "a1", "INBOX", good).stored, 3u);
    EXPECT_EQ(text("SELECT group_concat(category_rule) FROM emails_cache"), "notifications,notifications,notifications");

    std::vector<EmailSummary> mixed{listing(4), listing(5), listing(6)};
    // The trigger makes the database itself refuse UID 5, in the middle of the page, so there is
    // one good row before it and one after it. Rows 4 and 6 must both be stored, which gives a
    // count of 2.
    run("CREATE TRIGGER refuse_five BEFORE INSERT ON emails_cache WHEN NEW.uid = 5 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const auto refused = db_upsert_email_summaries(db(), "a1", "INBOX", mixed);
    EXPECT_EQ(refused.stored, 2u);
    EXPECT_FALSE(refused.store_failure) << "a refused row is no failure of the store";
    EXPECT_EQ(text("SELECT group_concat(uid) FROM (SELECT uid FROM emails_cache ORDER BY uid)"), "1,2,3,4,6");
    // An empty page is valid input and stores nothing.
    EXPECT_EQ(db_upsert_email_summaries(db(), "a1", "INBOX", {}).stored, 0u);
}

// A cached row that cannot be read back (a message id that is not UTF-8)
// is that row's fault, not the store's: it is left out and logged, and the
// page's other rows go in.
TEST_F(MailCacheTest, ARowThatCannotBeReadBackIsSetAsideAndTheRestStored) {
    summary(listing(1));
    summary(listing(2));
    // The bytes are "<", 0xFF and ">". 0xFF occurs nowhere in valid UTF-8, so this Message-ID
    // cannot be turned into text when the stored row is compared with the new listing.
    run("UPDATE emails_cache SET message_id = CAST(X'3CFF3E' AS TEXT) WHERE uid = 2");
    // The mark is taken just before the call, so that lines logged by the setup cannot satisfy the
    // checks below.
    const std::size_t mark = test::LogCapture::get().mark();
    const auto stored = db_upsert_email_summaries(db(), "a1", "INBOX", {listing(1), listing(2), listing(3)});
    EXPECT_FALSE(stored.store_failure) << stored.store_failure->text();
    // Rows 1 and 3 count as stored. Row 2 is skipped but not deleted, which is why the table still
    // holds all three UIDs.
    EXPECT_EQ(stored.stored, 2u);
    EXPECT_EQ(text("SELECT group_concat(uid) FROM (SELECT uid FROM emails_cache ORDER BY uid)"), "1,2,3");
    const std::string logged = test::LogCapture::get().since(mark);
    EXPECT_NE(logged.find("INBOX"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Invalid UTF-8"), std::string::npos) << logged;
}

TEST_F(MailCacheTest, FlagsReceiptsAndFolders) {
    upsert(full_mail(1));
    struct Case {
        std::string_view flag;
        bool value;
        std::string_view expected;  // seen flagged answered forwarded
    } cases[] = {
        {"seen", false, "0010"}, {"flagged", true, "0110"}, {"forwarded", true, "0111"},
        {"Seen", true, "0111"},  {"deleted", true, "0111"}, {"answered", false, "0101"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(db_set_email_flag(db(), "a1", "INBOX", 1, c.flag, c.value).ok());
        EXPECT_EQ(column("seen || flagged || answered || forwarded"), c.expected) << c.flag;
    }
    // The outer dereference opens the result and the inner one the optional, which is empty for a
    // UID that is not cached. The pair is seen, then flagged.
    EXPECT_EQ(**db_get_flags(db(), "a1", "INBOX", 1), (std::pair<bool, bool>{false, true}));
    EXPECT_FALSE(*db_get_flags(db(), "a1", "INBOX", 2));
    run("UPDATE emails_cache SET mdn_sent = 0");
    ASSERT_TRUE(db_mark_mdn_sent(db(), "a1", "INBOX", 1).ok());
    // Marking a mail that is not cached succeeds and changes no other row.
    ASSERT_TRUE(db_mark_mdn_sent(db(), "a1", "INBOX", 99).ok());
    EXPECT_EQ(column("mdn_sent"), "1");

    EXPECT_FALSE(*db_get_cached_folders(db(), "a1"));
    ASSERT_TRUE(db_set_cached_folders(db(), "a1", {Folder{"INBOX", "Inbox", 1, 2, FolderRole::Inbox, true}}).ok());
    // The second list replaces the first as a whole, in the account's single row; INBOX is not
    // merged in.
    const std::vector<Folder> later{{"Sent", "Sent", 0, 5, FolderRole::Sent, true}, {"[Gmail]", "Gmail", 0, 0, FolderRole::Other, false}};
    ASSERT_TRUE(db_set_cached_folders(db(), "a1", later).ok());
    EXPECT_EQ(**db_get_cached_folders(db(), "a1"), later);
    EXPECT_EQ(count("SELECT COUNT(*) FROM folders_cache"), 1);
    // An unreadable folder list reads as if nothing were cached, not as an error.
    run("UPDATE folders_cache SET json = 'not json'");
    EXPECT_FALSE(*db_get_cached_folders(db(), "a1"));
}

TEST_F(MailCacheTest, DeletionTakesEverythingKeyedByTheMail) {
    upsert(full_mail(1));
    // Labels, vector and local message are added one by one, so that each table in the loop below
    // holds a row which the deletion has to remove.
    ASSERT_TRUE(db_set_email_label(db(), "a1", "INBOX", 1, "work", true).ok());
    ASSERT_TRUE(db_save_email_vector(db(), {{"a1:INBOX:1", {1, 2, 3, 4}}}).ok());
    run("INSERT INTO local_messages VALUES ('a1', 'INBOX', 1, x'00')");
    ASSERT_TRUE(db_delete_cached_email(db(), "a1", "INBOX", 1).ok());
    for (std::string_view table : {"emails_cache", "emails_search_meta", "emails_fts", "email_labels", "email_sem",
                                   "local_messages"})
        EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM {}", table)), 0) << table;
    EXPECT_EQ(count("SELECT COUNT(*) FROM model_examples"), 1);  // the decision itself survives, by Message-ID

    // A new mail under the same UID starts without labels.
    EmailDetail other = full_mail(1);
    other.message_id = "<new@x>";
    upsert(other);
    EXPECT_TRUE(db_get_email_labels(db(), "a1", "INBOX", {1})->empty());
    // Deleting a mail that is not there counts as success.
    EXPECT_TRUE(db_delete_cached_email(db(), "a1", "INBOX", 42).ok());
}

// Labels and vectors outlive a cleared cache under the mail's id, so the
// account's deletion finds them by the id's form too. An account whose id
// starts with the deleted one's id and a colon keeps its own.
TEST_F(MailCacheTest, AccountDeletionTakesItsMailsSearchRowsLabelsAndVectors) {
    // Ids of this account's mails, such as a1:b:INBOX:1, also begin with "a1:". A plain prefix
    // match on the deleted account's id would take them as well.
    add_account(db(), "a1:b");
    for (bool cleared_first : {false, true}) {
        SCOPED_TRACE(cleared_first ? "after a cache clear" : "with the mails cached");
        run("DELETE FROM email_labels; DELETE FROM email_sem;");
        if (cleared_first) add_account(db(), "a1");  // deleted by the first round
        for (std::string account : {"a1", "a2", "a1:b"}) {
            upsert(full_mail(1), account);
            ASSERT_TRUE(db_set_email_label(db(), account, "INBOX", 1, "work", true).ok());
            ASSERT_TRUE(db_save_email_vector(db(), {{account + ":INBOX:1", {1, 2, 3, 4}}}).ok());
        }
        // A search vector is accepted against the queue time of its item, so the batch is read
        // first and its queued_at handed back unchanged.
        auto items = db_search_queue_batch(db(), 10);
        ASSERT_TRUE(items.ok());
        for (const auto& item : *items)
            ASSERT_TRUE(*db_put_email_embedding(db(), item.cache_id, item.queued_at, Bytes(1024, 0)));
        if (cleared_first) {
            ASSERT_TRUE(db_clear_mail_cache(db()).ok());
        }

        ASSERT_TRUE(db_delete_account(db(), "a1").ok());
        for (std::string_view table : {"email_labels", "email_sem"})
            EXPECT_EQ(text(fmt::format("SELECT group_concat(cache_id) FROM (SELECT cache_id FROM {} ORDER BY "
                                       "cache_id)",
                                       table)),
                      "a1:b:INBOX:1,a2:INBOX:1")
                << table;
        // The search tables are compared just in the round that kept the cache. Labels and vectors
        // are the rows that outlive a clear, and they are checked in both rounds.
        if (!cleared_first) {
            EXPECT_EQ(text("SELECT group_concat(cache_id) FROM (SELECT cache_id FROM emails_search_meta ORDER BY "
                           "cache_id)"),
                      "a1:b:INBOX:1,a2:INBOX:1");
            EXPECT_EQ(count("SELECT COUNT(*) FROM emails_fts"), 2);
            EXPECT_EQ(count("SELECT COUNT(*) FROM emails_vec"), 2);
            // Counting two rows on each side is not enough; the full-text rows must also be the
            // ones that belong to the remaining search rows.
            EXPECT_EQ(count("SELECT COUNT(*) FROM emails_fts WHERE rowid IN (SELECT rowid FROM emails_search_meta)"),
                      2);
        }

        // The account comes back: its first mail under the same UID starts bare.
        add_account(db(), "a1");
        // This mail has the same Message-ID as the deleted one, so a decision or vector left
        // behind by the account would show up here.
        upsert(full_mail(1));
        EXPECT_TRUE(db_get_email_labels(db(), "a1", "INBOX", {1})->empty());
        EXPECT_EQ(count("SELECT COUNT(*) FROM email_sem WHERE cache_id = 'a1:INBOX:1'"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM emails_vec v JOIN emails_search_meta m ON m.rowid = v.rowid WHERE "
                        "m.cache_id = 'a1:INBOX:1'"),
                  0);
        ASSERT_TRUE(db_delete_account(db(), "a1").ok());
    }
}

// A category the user chose comes back with the mail as it is cached again,
// by a listing or a body read, in the same write, as its labels do; a mail
// without a decision and one cached in another account stay uncategorised.
TEST_F(MailCacheTest, ACategoryDecisionComesBackAsTheMailIsCachedAgain) {
    for (bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "listed" : "body read");
        upsert(full_mail(1));
        upsert(full_mail(2));
        ASSERT_TRUE(db_set_user_category(db(), "a1", "INBOX", 1, std::string("newsletters")).ok());
        run("DELETE FROM emails_cache");  // what a cache clear does to the rows of an IMAP account
        // A listing carries the Message-ID in brackets and the body read carries it bare, so the
        // decision has to be found under both forms.
        for (std::uint32_t uid : {1u, 2u}) {
            if (listed) {
                summary(listing(uid));
            } else {
                EmailDetail body = full_mail(uid);
                body.message_id = "m" + std::to_string(uid) + "@x";  // a body read stores it bare
                upsert(body);
            }
        }
        // The same message in a second account: the decision belongs to the account as well as to
        // the Message-ID.
        if (listed) summary(listing(1), "a2");
        else upsert(full_mail(1), "a2");
        EXPECT_EQ(text("SELECT group_concat(account_id || uid || '=' || COALESCE(category_user, '-'), ' ') FROM "
                       "(SELECT * FROM emails_cache ORDER BY account_id, uid)"),
                  "a11=newsletters a12=- a21=-");
        // Taking the decision back and dropping the second account's row lets the next round begin
        // without anything from this one.
        ASSERT_TRUE(db_set_user_category(db(), "a1", "INBOX", 1, std::nullopt).ok());
        run("DELETE FROM emails_cache WHERE account_id = 'a2'");
    }
}

TEST_F(MailCacheTest, ListingOnlyMailsAndStoredJsonThatCannotBeRead) {
    summary(listing(1));
    // A listing alone makes the UID known and shows it on the page, but without a body there is no
    // full mail to read.
    EXPECT_FALSE(read(1));
    EXPECT_EQ(*db_cached_uids(db(), "a1", "INBOX"), std::set<std::uint32_t>{1});
    EXPECT_TRUE(db_list_body_cached_uids(db(), "a1", "INBOX")->empty());
    EXPECT_EQ(page().size(), 1u);
    upsert(full_mail(2));
    EXPECT_EQ(*db_list_body_cached_uids(db(), "a1", "INBOX"), std::set<std::uint32_t>{2});
    // Broken or missing JSON costs its own field alone: the read still succeeds and the field
    // comes back empty.
    run("UPDATE emails_cache SET attachments_json = '[{broken', to_json = NULL, meta_json = 'x', security_json = '{' "
        "WHERE uid = 2");
    auto d = read(2);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->attachments.empty());
    EXPECT_TRUE(d->to.empty());
    EXPECT_FALSE(d->security);
    EXPECT_TRUE(d->meta.answered);  // from the column even when meta_json is unreadable
    EXPECT_FALSE(d->meta.priority);
}

// Every page of a folder view and the offline download ask which of the
// folder's bodies are cached. The columns they read are stored after the
// bodies, so a read of the rows walks every body's overflow pages: with
// 100,000 downloaded mails that held the store for seconds.
TEST_F(MailCacheTest, WhichBodiesAreCachedIsReadWithoutReadingTheBodies) {
    constexpr std::uint32_t kMails = 40;
    const std::string long_body(48 * 1024, 'x');  // a dozen overflow pages each
    for (std::uint32_t uid = 1; uid <= kMails; ++uid) {
        EmailDetail d = full_mail(uid);
        d.body_text = long_body;
        if (uid == 7) d.attachments.push_back(Attachment{"invite.ics", "text/calendar", 3, std::nullopt, b64("ics"), std::nullopt});
        upsert(d);
    }
    summary(listing(kMails + 1));  // no body yet
    run("DELETE FROM mail_extras WHERE uid = 7");  // its invitation not recorded yet
    // Counts the page requests of one call. The first block sets the connection's hit and miss
    // counters to zero, and the second reads them. Hits and misses are added up, so the figure
    // does not depend on what the page cache already holds.
    auto pages_read = [&](auto&& read) {
        (void)db().with_connection([](Connection& c) -> Result<> {
            int cur = 0, high = 0;
            sqlite3_db_status(c.raw(), SQLITE_DBSTATUS_CACHE_HIT, &cur, &high, 1);
            sqlite3_db_status(c.raw(), SQLITE_DBSTATUS_CACHE_MISS, &cur, &high, 1);
            return ok();
        });
        read();
        int hits = 0, misses = 0, high = 0;
        (void)db().with_connection([&](Connection& c) -> Result<> {
            sqlite3_db_status(c.raw(), SQLITE_DBSTATUS_CACHE_HIT, &hits, &high, 0);
            sqlite3_db_status(c.raw(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &high, 0);
            return ok();
        });
        return hits + misses;
    };
    // UID 41 has a listing but no body and must be missing from the answer. UID 7 is missing
    // because its calendar attachment has no recorded extras, so its body does not count as
    // cached.
    std::set<std::uint32_t> expected;
    for (std::uint32_t uid = 1; uid <= kMails; ++uid)
        if (uid != 7) expected.insert(uid);  // fetched again
    Result<std::set<std::uint32_t>> cached = std::set<std::uint32_t>{};
    // Each body is 48 KB, about twelve pages of 4 KB, so walking all forty would take some 480
    // page requests. The limit of 40 leaves room for the index and for one whole row.
    const int pages = pages_read([&] { cached = db_list_body_cached_uids(db(), "a1", "INBOX"); });
    ASSERT_TRUE(cached.ok()) << cached.error().text();
    EXPECT_EQ(*cached, expected);
    // The one candidate's row is read whole; the bodies of the others are not.
    EXPECT_LT(pages, 40) << "pages read";
}

TEST_F(MailCacheTest, GeneratedHtmlAndSvgImagesOnRead) {
    EmailDetail d = full_mail(1);
    // The HTML says no more than the text does: the line break matches <br/> and "<" matches &lt;.
    // Such a body is left out on reading.
    d.body_text = "a\r\nb < c";
    d.body_html = "<html><body>a<br/>b &lt; c</body></html>";
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"><rect width="100" height="50" fill="red"/></svg>)";
    d.attachments = {Attachment{"logo.svg", "image/svg+xml", svg.size(), std::string("c1"), b64(svg), std::nullopt},
                     Attachment{"plain.svg", "image/svg+xml", svg.size(), std::nullopt, b64(svg), std::nullopt}};
    upsert(d);
    auto got = read(1);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->body_html);
    ASSERT_EQ(got->attachments.size(), 2u);
    EXPECT_EQ(got->attachments[0].mime, "image/png");
    auto png = base64_decode(*got->attachments[0].content_base64);
    ASSERT_TRUE(png && png->size() > 24);
    EXPECT_EQ(std::string(png->begin() + 1, png->begin() + 4), "PNG");
    // A PNG starts with an 8-byte signature, then the 4-byte length and 4-byte type of its header
    // chunk, so the width stands at bytes 16 to 19, highest byte first. For the 100-wide drawing
    // these are 0, 0, 0, 100.
    const std::uint32_t width = ((*png)[16] << 24) | ((*png)[17] << 16) | ((*png)[18] << 8) | (*png)[19];
    EXPECT_EQ(width, 100u);
    // The size stays that of the stored SVG, although the content handed out is now the PNG.
    EXPECT_EQ(got->attachments[0].size, svg.size());
    EXPECT_FALSE(got->attachments[1].content_base64);  // an SVG without content id is not shown

    // One differing letter is enough: the HTML now holds something the text does not, so it is
    // kept.
    d.body_html = "<html><body>a<br/>b &lt; d</body></html>";
    upsert(d);
    EXPECT_TRUE(read(1)->body_html);
}

TEST_F(MailCacheTest, PagesOrderCategoriesAndLabels) {
    for (std::uint32_t uid : {1u, 2u, 3u}) summary(listing(uid));
    EmailSummary undated = listing(4);
    undated.received_at.reset();
    summary(undated);
    EmailSummary undated2 = listing(5);
    undated2.received_at.reset();
    undated2.from_addr = "News@Shop.Example";
    summary(undated2);
    run("INSERT INTO category_senders (sender, category, updated_at) VALUES ('news@shop.example', 'promotions', 1)");
    ASSERT_TRUE(db_set_email_label(db(), "a1", "INBOX", 2, "work", true).ok());
    run("UPDATE emails_cache SET thread_refs = 'junk' WHERE uid = 3");
    auto all = page();
    std::vector<std::uint32_t> order;
    for (const auto& s : all) order.push_back(s.uid);
    // Dated mails come first, newest first. Those without a date follow, and between them the
    // higher UID wins: 5 before 4.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{3, 2, 1, 5, 4}));
    EXPECT_EQ(all[0].category, "primary");
    EXPECT_TRUE(all[0].references.empty());
    EXPECT_EQ(all[1].labels, std::vector<std::string>{"work"});
    EXPECT_EQ(all[3].category, "promotions");
    // Five mails in all: skipping four leaves one, and skipping five leaves an empty page and no
    // error.
    EXPECT_EQ(page(2, 4).size(), 1u);
    EXPECT_TRUE(page(50, 5).empty());
}

// The first screen's page of a big cached folder: every statement it runs
// (rows, categories, labels, delivery reports, conversations) goes through an
// index; ties of date are ordered within the index's order, never by sorting
// the whole folder.
TEST_F(MailCacheTest, FirstPageOfAFolderIsReadThroughIndexes) {
    for (std::uint32_t uid = 1; uid <= 120; ++uid) {
        EmailSummary s = listing(uid);
        // Integer division puts 120 alone at the newest date and 119, 118 and 117 together on the
        // next one. Ties go to the higher UID, so the labelled mail 118 is expected as the third
        // row.
        s.received_at = 1700000000 + uid / 3;  // dates shared by three mails
        if (uid % 9 == 0) s.kind = "dsn";
        summary(s);
        EmailSummary other = listing(uid);
        other.folder = "Archive";
        summary(other);
    }
    ASSERT_TRUE(db_set_email_label(db(), "a1", "INBOX", 118, "work", true).ok());
    std::vector<EmailSummary> rows;
    const auto ran = statements_run(db(), [&] {
        rows = page(50);
        fill_thread_info(db(), "a1", "INBOX", rows);
    });
    ASSERT_EQ(rows.size(), 50u);
    EXPECT_EQ(rows[0].uid, 120u);
    EXPECT_EQ(rows[1].uid, 119u);
    EXPECT_EQ(rows[2].labels, std::vector<std::string>{"work"});
    int checked = 0;
    for (const auto& sql : ran) {
        const std::string plan = query_plan(db(), sql);
        ++checked;
        EXPECT_FALSE(scans_a_table(plan)) << sql << "\n" << plan;
        EXPECT_EQ(plan.find("USE TEMP B-TREE FOR ORDER BY"), std::string::npos) << sql << "\n" << plan;
    }
    // Without this check an empty list of recorded statements would pass the loop above.
    EXPECT_GE(checked, 2);
}

TEST_F(MailCacheTest, SmallQueries) {
    for (std::uint32_t uid : {110u, 125u, 130u, 131u}) summary(listing(uid));
    struct Case {
        std::vector<std::uint32_t> server;
        bool whole;
        std::vector<std::uint32_t> vanished;
    } cases[] = {
        {{120, 130}, false, {125, 131}}, {{120, 130}, true, {110, 125, 131}}, {{}, false, {}}, {{}, true, {110, 125, 130, 131}},
    };
    for (const auto& c : cases) {
        auto v = *db_find_vanished_uids(db(), "a1", "INBOX", c.server, c.whole);
        std::sort(v.begin(), v.end());
        EXPECT_EQ(v, c.vanished);
    }

    EmailSummary reaction = listing(200);
    reaction.kind = "reaction";
    summary(reaction);
    run("UPDATE emails_cache SET seen = 1 WHERE uid = 110");
    EmailSummary archived = listing(7);
    archived.folder = "Archive";
    summary(archived);
    auto counts = *db_folder_counts(db(), "a1");
    std::sort(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.folder < b.folder; });
    // The inbox holds 110, 125, 130, 131 and 200. Of these 110 is seen and 200 is a reaction,
    // which counts towards the total but not as unread, hence 3 of 5.
    EXPECT_EQ(counts, (std::vector<FolderCount>{{"Archive", 1, 1}, {"INBOX", 3, 5}}));

    std::vector<std::uint32_t> uids;
    for (std::uint32_t i = 1; i <= 1000; ++i) uids.push_back(i);
    auto kinds = *db_get_email_kinds(db(), "a1", "INBOX", uids);
    // UID 7 is among those asked for but is cached in Archive, so it is not in the answer. A
    // cached mail without a kind is, with an empty value.
    EXPECT_EQ(kinds.size(), 5u);  // cached UIDs only
    EXPECT_EQ(kinds.count(200), 1u);
    EXPECT_EQ(kinds[200], "reaction");
    EXPECT_FALSE(kinds[110]);
    EXPECT_TRUE(db_get_email_kinds(db(), "a1", "INBOX", {})->empty());
}

TEST_F(MailCacheTest, RulePreviewOverAllCachedMail) {
    // Odd UIDs come from "Shop", 1 to 3 are on sale, 3 and 6 have the accented snippet, and 2 and
    // 4 have attachments. The counts below follow from these sets.
    for (std::uint32_t uid = 1; uid <= 7; ++uid) {
        EmailSummary s = listing(uid);
        s.from_name = uid % 2 ? std::optional<std::string>("Shop") : std::nullopt;
        s.subject = uid <= 3 ? "Big sale" : "Hello";
        if (uid % 3 == 0) s.snippet = "Prix CASSÉS";
        s.has_attachments = uid == 2 || uid == 4;
        summary(s);
    }
    struct Case {
        search::Rule rule;
        std::uint64_t count;
        std::size_t samples;
    } cases[] = {
        {{"r", "any", {}, "promotions"}, 0, 0},
        {{"r", "all", {}, "promotions"}, 7, 5},
        {{"r", "all", {{"subject", " SALE "}}, "promotions"}, 3, 3},
        {{"r", "any", {{"subject", "sale"}, {"from", "shop"}}, "promotions"}, 5, 5},
        {{"r", "all", {{"subject", "sale"}, {"from", "shop"}}, "promotions"}, 2, 2},
        // Fields the sender and subject do not hold.
        {{"r", "any", {{"body", "cassés"}}, "promotions"}, 2, 2},
        {{"r", "all", {{"attachment", ""}}, "promotions"}, 2, 2},
        {{"r", "any", {{"attachment", ""}, {"body", "numbers"}}, "promotions"}, 5, 5},
        {{"r", "all", {{"attachment", ""}, {"subject", "hello"}}, "promotions"}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule.conditions.empty() ? c.rule.match : c.rule.conditions[0].field);
        auto p = *db_recent_senders(db(), c.rule);
        EXPECT_EQ(p.count, c.count);
        EXPECT_EQ(p.samples.size(), c.samples);
    }
    auto p = *db_recent_senders(db(), {"r", "all", {{"subject", "sale"}}, "promotions"});
    EXPECT_EQ(p.samples[0], (std::pair<std::string, std::string>{"Shop", "Big sale"}));  // uid 3, newest
    // UID 2 has no sender name, so its address stands in for it.
    EXPECT_EQ(p.samples[1], (std::pair<std::string, std::string>{"ann@x.org", "Big sale"}));
}

}  // namespace
}  // namespace velta::storage::testing
