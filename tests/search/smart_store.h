#pragma once
// A real store for the smart-category tests: one account, cached mails with
// or without a semantic vector, and plain SQL to set the category columns.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "records/account.h"
#include "records/message.h"
#include "storage/db/accounts.h"
#include "storage/db/mail_cache_writes.h"
#include "storage/storage_test_support.h"

namespace velta::search::testing {

// 256 values: 1.0 at `hot`, a little of `second`.
inline std::vector<float> vector_at(std::size_t hot, std::size_t second = 255, float mix = 0.0f) {
    std::vector<float> v(256, 0.0f);
    v[hot] = 1.0f;
    v[second] += mix;
    return v;
}

inline storage::Bytes le_bytes(const std::vector<float>& v) {
    storage::Bytes out(v.size() * 4);
    std::memcpy(out.data(), v.data(), out.size());  // the test machines are little-endian
    return out;
}

struct SmartStore {
    storage::testing::TempDir dir;
    std::shared_ptr<storage::Db> db = storage::testing::open_or_die(dir.db());

    SmartStore() {
        Account a;
        a.id = "acc";
        a.email = "me@test.local";
        a.imap_host = "localhost";
        a.imap_port = 1;
        a.created_at = 1;
        EXPECT_TRUE(storage::db_upsert_account(*db, a).ok());
    }

    // A cached INBOX mail (a higher uid is newer); answers its cache id.
    std::string mail(std::uint32_t uid, const std::optional<std::vector<float>>& vec = std::nullopt,
                     const std::string& from = "ann@test.local") {
        EmailSummary s;
        s.uid = uid;
        s.folder = "INBOX";
        s.message_id = "<m" + std::to_string(uid) + "@test>";
        s.subject = "subject " + std::to_string(uid);
        s.from_addr = from;
        s.snippet = "snippet " + std::to_string(uid);
        s.received_at = 1700000000 + uid;
        EXPECT_TRUE(storage::db_upsert_email_summary(*db, "acc", "INBOX", s).ok());
        const std::string id = "acc:INBOX:" + std::to_string(uid);
        if (vec) {
            auto bytes = le_bytes(*vec);
            auto r = db->with_connection([&](storage::Connection& c) {
                return c.execute("INSERT OR REPLACE INTO email_sem (cache_id, vec) VALUES (?1, ?2)", {id, bytes});
            });
            EXPECT_TRUE(r.ok()) << r.error().text();
        }
        return id;
    }

    void sql(const std::string& statement) {
        auto r = db->with_connection([&](storage::Connection& c) { return c.execute_batch(statement); });
        ASSERT_TRUE(r.ok()) << r.error().text() << "\n" << statement;
    }
    // The first column of the first row; none for NULL or no row.
    std::optional<std::string> cell(const std::string& query) {
        auto r = db->with_connection([&](storage::Connection& c) {
            return c.query_opt(query, {}, [](const storage::Row& row) { return row.opt_text(0); });
        });
        EXPECT_TRUE(r.ok()) << r.error().text();
        return r.ok() && *r ? **r : std::nullopt;
    }
    std::int64_t count(const std::string& query) {
        auto r = db->with_connection([&](storage::Connection& c) {
            return c.query_row(query, {}, [](const storage::Row& row) { return row.int64(0); });
        });
        EXPECT_TRUE(r.ok()) << r.error().text();
        return r.ok() ? *r : -1;
    }
};

}  // namespace velta::search::testing
