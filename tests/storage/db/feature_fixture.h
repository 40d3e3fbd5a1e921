/*
 * Sets up a database for each test and lets the test write and read rows with plain SQL, beside
 * the storage functions being tested. A mail starts as a CachedMail with default values, is
 * changed by the lambda given to mail(), and is then inserted by put_mail(). The fixture's SQL
 * helpers work on the same open store, so a test can prepare states that the storage functions
 * would not write and check the rows they leave.
 */
#pragma once
// A fresh store with two accounts and helpers that put cached mails in it.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/convert.h"
#include "storage/storage_test_support.h"

namespace velta::storage::testing {

struct CachedMail {
    std::string account = "a1";
    std::string folder = "INBOX";
    // Wider than the 32-bit uids used elsewhere, so that a test can store values outside their
    // range, such as -1 or 4294967296.
    std::int64_t uid = 1;
    std::optional<std::string> message_id;
    std::optional<std::string> kind;
    bool seen = false;
    std::optional<std::int64_t> received_at;
    std::optional<std::string> from_addr;
    std::optional<std::string> subject;
    std::optional<std::string> in_reply_to;
    std::optional<std::string> thread_refs;
    std::optional<std::string> gm_msgid;
    std::optional<std::string> gm_thrid;
    std::optional<std::string> thread_id;
    std::optional<std::string> attachments_json;
    std::optional<std::int64_t> body_cached_at;
    std::optional<std::string> from_name;
    std::optional<std::string> to_json;
    std::optional<std::string> cc_json;
    std::optional<std::string> meta_json;
    bool flagged = false;

    // Builds the row key, for example a1:INBOX:1, which the tests also spell out in their queries.
    std::string id() const { return account + ":" + folder + ":" + std::to_string(uid); }
};

inline void put_mail(Db& db, const CachedMail& m) {
    with(db, [&](Connection& c) {
        // The values are bound by position: the order of the list must match both the column names
        // and ?1 to ?22. A new column needs a change in all three places.
        auto r = c.execute(
            "INSERT INTO emails_cache (id, account_id, folder, uid, message_id, kind, seen, received_at, "
            "from_addr, subject, in_reply_to, thread_refs, gm_msgid, gm_thrid, thread_id, attachments_json, "
            "body_cached_at, from_name, to_json, cc_json, meta_json, flagged) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
            "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22)",
            {m.id(), m.account, m.folder, m.uid, m.message_id, m.kind, m.seen, m.received_at, m.from_addr,
             m.subject, m.in_reply_to, m.thread_refs, m.gm_msgid, m.gm_thrid, m.thread_id, m.attachments_json,
             m.body_cached_at, m.from_name, m.to_json, m.cc_json, m.meta_json, m.flagged});
        // A failed ASSERT returns from this lambda only. The test is marked as failed but goes on
        // after put_mail.
        ASSERT_TRUE(r.ok()) << r.error().text();
    });
}

// The callable receives the mail by reference, so a test names only the fields that matter to it.
template <class F>
CachedMail mail(F&& change) {
    CachedMail m;
    change(m);
    return m;
}

class FeatureTables : public ::testing::Test {
protected:
    void SetUp() override {
        db = open_or_die(dir.db());
        // Stops here if the store did not open, since the calls below dereference db.
        ASSERT_TRUE(db);
        add_account(*db, "a1");
        add_account(*db, "a2");
    }
    void sql(std::string_view text) {
        with(*db, [&](Connection& c) { exec(c, text); });
    }
    std::int64_t count(std::string_view text) {
        // The -1 remains if the callback does not run, and no count(*) can return it.
        std::int64_t n = -1;
        with(*db, [&](Connection& c) { n = int_of(c, text); });
        return n;
    }
    std::string text(std::string_view q) {
        std::string s;
        with(*db, [&](Connection& c) { s = text_of(c, q); });
        return s;
    }
    // Declared before db, so it is destroyed after it: members go in reverse order, and the
    // fixture lets go of the store before the directory object ends.
    TempDir dir;
    std::shared_ptr<Db> db;
};

}  // namespace velta::storage::testing
