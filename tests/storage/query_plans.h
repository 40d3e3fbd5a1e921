#pragma once
// The statements an operation really runs and the plans SQLite makes for
// them, for tests that check a read goes through an index and not the rows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/db.h"
#include "storage_test_support.h"

namespace velta::storage::testing {

namespace detail {
inline int collect_statement(unsigned, void* ctx, void* stmt, void*) {
    if (const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)))
        static_cast<std::vector<std::string>*>(ctx)->push_back(text);
    return 0;
}
}  // namespace detail

// The SQL texts of the statements `work` ran on the connection, in order.
template <class F>
std::vector<std::string> statements_run(Db& db, F&& work) {
    std::vector<std::string> ran;
    with(db, [&](Connection& c) { sqlite3_trace_v2(c.raw(), SQLITE_TRACE_STMT, detail::collect_statement, &ran); });
    work();
    with(db, [&](Connection& c) { sqlite3_trace_v2(c.raw(), 0, nullptr, nullptr); });
    return ran;
}

// The detail lines of EXPLAIN QUERY PLAN, one per line (no parameter values needed).
inline std::string query_plan(Db& db, const std::string& sql) {
    std::string plan;
    with(db, [&](Connection& c) {
        auto st = c.prepare("EXPLAIN QUERY PLAN " + sql);
        ASSERT_TRUE(st.ok()) << st.error().text();
        for (;;) {
            auto has = st->step();
            ASSERT_TRUE(has.ok()) << has.error().text();
            if (!*has) break;
            plan += *st->row().text(3) + "\n";
        }
    });
    return plan;
}

// A plan line that walks a whole table (virtual tables such as json_each aside).
inline bool scans_a_table(const std::string& plan) {
    std::size_t at = 0;
    while ((at = plan.find("SCAN ", at)) != std::string::npos) {
        const std::size_t end = plan.find('\n', at);
        if (plan.substr(at, end - at).find("VIRTUAL TABLE") == std::string::npos) return true;
        at = end;
    }
    return false;
}

}  // namespace velta::storage::testing
