/*
 * Gives storage tests throwaway directories, databases opened in them, and short SQL helpers that
 * report failures to GoogleTest. A test makes a TempDir, opens a database under it with
 * open_or_die or raw_connection, then runs SQL through exec, int_of and text_of; with() reaches
 * the connection inside a Db, and add_account is built on it. Declare the TempDir before whatever
 * is opened in it, since its destructor deletes the whole tree. An ASSERT in a helper ends that
 * helper alone, so the calling test runs on after the failure is recorded.
 */
#pragma once
// Temporary data directories and database files for the storage tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "storage/open.h"
#include "storage/sqlite.h"

namespace velta::storage::testing {

// Round brackets make 64 copies of 'a'; braces would make a string of two characters.
inline const std::string kKey(64, 'a');
inline const std::string kOtherKey =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-db-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so tmpl must be a writable buffer
        // and holds the real path only after this call.
        char* p = mkdtemp(tmpl.data());
        EXPECT_NE(p, nullptr);
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form doesn't throw when something can't be removed; an exception leaving
        // a destructor would end the program.
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path db() const { return path_ / std::string(kDatabaseFileName); }

private:
    std::filesystem::path path_;
};

inline DbOpenOptions test_options(std::string key = kKey) {
    DbOpenOptions o;
    o.key = std::move(key);
    o.vec_extension = CORVANE_VEC0_SO;
    o.busy_timeout_ms = 20;
    // A fixed clock, so values derived from the time come out the same on each run.
    o.now_seconds = [] { return std::int64_t{1700000000}; };
    return o;
}

inline std::shared_ptr<Db> open_or_die(const std::filesystem::path& path, const DbOpenOptions& o = test_options()) {
    auto r = db_open(path, o);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    // Despite its name it returns null after recording the failure, so the test goes on.
    return r.ok() ? *r : nullptr;
}

// A raw connection, keyed when a key is given.
inline Connection raw_connection(const std::filesystem::path& path, const std::string* key = &kKey) {
    EXPECT_TRUE(register_vec_extension(CORVANE_VEC0_SO).ok());
    auto c = Connection::open(path, 20);
    EXPECT_TRUE(c.ok());
    if (key) {
        EXPECT_TRUE(db_apply_key(*c, *key).ok());
    }
    return std::move(*c);
}

inline void exec(Connection& c, std::string_view sql) {
    auto r = c.execute_batch(sql);
    ASSERT_TRUE(r.ok()) << r.error().text() << "\n" << sql;
}

inline std::int64_t int_of(Connection& c, std::string_view sql) {
    auto r = c.query_row(sql, {}, col0_int64);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text()) << " " << sql;
    // -1 stands in for a failed query, next to the recorded failure.
    return r.ok() ? *r : -1;
}

inline std::string text_of(Connection& c, std::string_view sql) {
    auto r = c.query_opt(sql, {}, [](const Row& row) -> Result<std::string> {
        // Checked first because sqlite3_column_text gives a null pointer for NULL, from which no
        // std::string may be built. The result tells a NULL value from a missing row, which gives
        // "<no row>".
        if (row.is_null(0)) return std::string("NULL");
        auto t = sqlite3_column_text(row.raw(), 0);
        return std::string(reinterpret_cast<const char*>(t));
    });
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text()) << " " << sql;
    return r.ok() && *r ? **r : std::string("<no row>");
}

inline std::string file_bytes(const std::filesystem::path& p) {
    // A file that can't be opened reads as an empty string, without a failure.
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
    // Replaces what the file held before.
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs `f` on an open Db's connection.
template <class F>
void with(Db& db, F&& f) {
    auto r = db.with_connection([&](Connection& c) -> Result<> {
        f(c);
        return ok();
    });
    ASSERT_TRUE(r.ok());
}

inline void add_account(Db& db, std::string_view id, std::string_view email = {}) {
    with(db, [&](Connection& c) {
        std::string e = email.empty() ? std::string(id) + "@example.org" : std::string(email);
        auto r = c.execute(
            "INSERT INTO accounts (id, email, imap_host, imap_port, imap_security, smtp_host, "
            "smtp_port, smtp_security, created_at) VALUES (?1, ?2, 'imap.example.org', 993, 'ssl', "
            "'smtp.example.org', 465, 'ssl', 1)",
            {id, e});
        ASSERT_TRUE(r.ok()) << r.error().text();
    });
}

}  // namespace velta::storage::testing
