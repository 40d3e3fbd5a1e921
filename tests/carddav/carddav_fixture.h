/*
 * Tests prepare tables through exec, pass the value from env to the code they check, drive the
 * resulting task with run, and then read the outcome back through rows and stored_setting. An
 * environment shares the fixture's database and store and points at its lock, so the fixture must
 * outlive any task started with it. run blocks the calling thread on a future until the runtime
 * has finished the task, so it belongs on the test's own thread and not inside a task.
 */
#pragma once
// What the CardDAV tests share: a real database in a temporary folder, a
// credential store, the HTTP environment, the source list's lock, and a way
// to run one task to its end.

#include <boost/asio/use_future.hpp>

#include <string>
#include <vector>

#include "carddav/carddav_env.h"
#include "core/memory_credential_store.h"
#include "core/runtime.h"
#include "core/task_strand.h"
#include "http/curl_engine.h"
#include "storage/db/settings.h"
#include "storage/storage_test_support.h"

namespace velta::carddav::testing {

struct BookRow {
    std::string email;
    std::string book_name;  // "NULL" when none
    std::string books;

    bool operator==(const BookRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const BookRow& r) {
    return os << "{" << r.email << ", " << r.book_name << ", " << r.books << "}";
}

struct CardDavFixture {
    storage::testing::TempDir dir;
    Runtime rt{2, 2};
    std::shared_ptr<storage::Db> db = storage::testing::open_or_die(dir.path() / "cache.db");
    std::shared_ptr<CredentialStore> store = std::make_shared<MemoryCredentialStore>();
    AsyncMutex lock;

    // A null argument keeps the in-memory store set by the member initialiser above.
    explicit CardDavFixture(std::shared_ptr<CredentialStore> credentials = nullptr) {
        if (credentials) store = std::move(credentials);
    }

    CardDavEnv env(DavLimits limits = {}) {
        http::Environment http;
        http.engine = http::Engine::create(rt.executor());
        http.blocking = rt.blocking_executor();
        return CardDavEnv{db, store, http, rt.blocking_executor(), &system_clock(), &lock, limits};
    }

    template <class T>
    T run(Task<T> task) {
        // The void case needs its own branch because std::optional<void> does not exist.
        if constexpr (std::is_void_v<T>) {
            asio::co_spawn(task_strand(rt.executor()), std::move(task), asio::use_future).get();
        } else {
            // Boxed: a Result has no empty state for the future to start from.
            auto boxed = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
            // The star takes the value out of the optional; an exception that leaves the task is
            // rethrown here by get.
            return *asio::co_spawn(task_strand(rt.executor()), boxed(std::move(task)), asio::use_future).get();
        }
    }

    void exec(std::string_view sql) {
        auto r = db->with_connection([&](storage::Connection& c) { return c.execute_batch(sql); });
        // The assertion returns from this helper alone, so the calling test goes on after a failed
        // statement.
        ASSERT_TRUE(r.ok()) << r.error().text() << "\n" << sql;
    }

    std::vector<BookRow> rows() {
        std::vector<BookRow> out;
        auto r = db->with_connection([&](storage::Connection& c) {
            return c.query_all("SELECT email, COALESCE(book_name, 'NULL'), books FROM contacts ORDER BY email", {},
                               [](const storage::Row& row) -> Result<BookRow> {
                                   auto text = [&](int i) {
                                       auto t = row.opt_text(i);
                                       // A NULL books column reads as an empty string, while a
                                       // NULL book_name arrives as the text NULL through COALESCE.
                                       return t.ok() && t->has_value() ? **t : std::string();
                                   };
                                   return BookRow{text(0), text(1), text(2)};
                               });
        });
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
        return r.ok() ? *r : out;
    }

    std::string stored_setting() {
        auto v = storage::db_get_setting(*db, "carddav_sources");
        return v.ok() && v->has_value() ? **v : std::string("<absent>");
    }
};

}  // namespace velta::carddav::testing
