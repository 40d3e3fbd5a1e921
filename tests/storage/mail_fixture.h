#pragma once
// Cached mails written straight into emails_cache, for tests of the tables
// that read the cache (search, labels, examples, statistics).

#include <cstdint>
#include <optional>
#include <string>

#include "storage/db.h"
#include "storage_test_support.h"

namespace velta::storage::testing {

struct MailRow {
    std::string account = "a1";
    std::string folder = "INBOX";
    std::uint32_t uid = 1;
    std::optional<std::string> message_id;
    std::optional<std::string> subject;
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    std::optional<std::string> from_name;
    std::optional<std::string> from_addr;
    std::optional<std::int64_t> received_at;
    bool with_body = true;  // body_cached_at set
    std::optional<std::string> category_auto;
    std::optional<std::string> snippet;
};

inline std::string cache_id_of(const MailRow& m) {
    return m.account + ":" + m.folder + ":" + std::to_string(m.uid);
}

inline void insert_mail(Db& db, const MailRow& m) {
    with(db, [&](Connection& c) {
        auto r = c.execute(
            "INSERT INTO emails_cache (id, account_id, folder, uid, message_id, subject, body_text, body_html, "
            "from_name, from_addr, received_at, body_cached_at, category_auto, snippet) VALUES (?1, ?2, ?3, ?4, ?5, "
            "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
            {cache_id_of(m), m.account, m.folder, m.uid, m.message_id, m.subject, m.body_text, m.body_html,
             m.from_name, m.from_addr, m.received_at,
             m.with_body ? SqlParam(1700000000) : SqlParam(nullptr), m.category_auto, m.snippet});
        ASSERT_TRUE(r.ok()) << r.error().text();
    });
}

// A database with accounts a1 and a2.
class MailDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = open_or_die(dir_.db());
        ASSERT_TRUE(db_);
        add_account(*db_, "a1");
        add_account(*db_, "a2");
    }
    Db& db() { return *db_; }
    std::int64_t count(std::string_view sql) {
        std::int64_t n = -1;
        with(*db_, [&](Connection& c) { n = int_of(c, sql); });
        return n;
    }
    std::string text(std::string_view sql) {
        std::string t;
        with(*db_, [&](Connection& c) { t = text_of(c, sql); });
        return t;
    }
    void run(std::string_view sql) {
        with(*db_, [&](Connection& c) { exec(c, sql); });
    }

    TempDir dir_;
    std::shared_ptr<Db> db_;
};

}  // namespace velta::storage::testing
