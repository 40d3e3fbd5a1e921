#pragma once
// The thin layer over the SQLite C interface that every database operation
// goes through: one owned connection, positional parameters, typed column
// reads, and every failure turned into the database kind of AppError.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "storage/statement_cache.h"

namespace velta::storage {

using Bytes = std::vector<std::uint8_t>;

// The database error for the connection's last failure (primary result code kept).
AppError sqlite_error(sqlite3* db, int rc);
// A database error of the binding itself (no engine code behind it).
AppError binding_error(std::string text);
bool is_busy_or_locked(const AppError& e);

// One positional parameter. Views must outlive the call they are passed to.
class SqlParam {
public:
    enum class Kind : std::uint8_t { Null, Int, Real, Text, Blob };
    SqlParam(std::nullptr_t) {}  // NOLINT
    SqlParam(std::nullopt_t) {}  // NOLINT
    SqlParam(bool v) : kind_(Kind::Int), i_(v ? 1 : 0) {}  // NOLINT
    SqlParam(int v) : kind_(Kind::Int), i_(v) {}  // NOLINT
    SqlParam(unsigned v) : kind_(Kind::Int), i_(v) {}  // NOLINT
    SqlParam(long v) : kind_(Kind::Int), i_(v) {}  // NOLINT
    SqlParam(long long v) : kind_(Kind::Int), i_(v) {}  // NOLINT
    SqlParam(unsigned long v) : kind_(Kind::Int), i_(static_cast<std::int64_t>(v)) {}  // NOLINT
    SqlParam(double v) : kind_(Kind::Real), d_(v) {}  // NOLINT
    SqlParam(std::string_view v) : kind_(Kind::Text), s_(v) {}  // NOLINT
    SqlParam(const std::string& v) : kind_(Kind::Text), s_(v) {}  // NOLINT
    SqlParam(const char* v) : kind_(Kind::Text), s_(v) {}  // NOLINT
    SqlParam(std::span<const std::uint8_t> v)  // NOLINT
        : kind_(Kind::Blob), s_(reinterpret_cast<const char*>(v.data()), v.size()) {}
    SqlParam(const Bytes& v) : SqlParam(std::span<const std::uint8_t>(v)) {}  // NOLINT
    template <class T>
    SqlParam(const std::optional<T>& v) {  // NOLINT
        if (v) *this = SqlParam(*v);
    }

    int bind(sqlite3_stmt* st, int index) const;

private:
    Kind kind_ = Kind::Null;
    std::int64_t i_ = 0;
    double d_ = 0;
    std::string_view s_;
};

using Params = std::initializer_list<SqlParam>;

// Typed reads of the current row; a NULL or a value of another storage class
// is a conversion error, as is text that is not UTF-8.
class Row {
public:
    explicit Row(sqlite3_stmt* st) : st_(st) {}
    Result<std::string> text(int i) const;
    Result<std::optional<std::string>> opt_text(int i) const;
    Result<std::int64_t> int64(int i) const;
    Result<std::optional<std::int64_t>> opt_int64(int i) const;
    Result<Bytes> blob(int i) const;
    Result<bool> boolean(int i) const;  // any non-zero integer is true
    bool is_null(int i) const;
    sqlite3_stmt* raw() const { return st_; }

private:
    AppError type_error(int i, const char* wanted) const;
    sqlite3_stmt* st_;
};

class Connection;

// A prepared statement, finalized when it goes away, or, when it came from
// its connection's cache, reset and handed back to it.
class Statement {
public:
    Statement() = default;
    Statement(Statement&& o) noexcept
        : db_(o.db_), st_(std::exchange(o.st_, nullptr)), cache_(std::move(o.cache_)),
          entry_(std::exchange(o.entry_, nullptr)) {}
    Statement& operator=(Statement&& o) noexcept;
    ~Statement() { release(); }

    // Binds the parameters (their count must match the statement's).
    Result<> bind(std::span<const SqlParam> params);
    Result<> bind(Params params) { return bind(std::span(params.begin(), params.size())); }
    // Steps once: true with a row, false when done.
    Result<bool> step();
    Row row() const { return Row(st_); }
    // Runs a statement that must not return rows; answers the changed rows.
    Result<std::uint64_t> execute(Params params);
    void reset();
    sqlite3_stmt* raw() const { return st_; }

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
    Statement(sqlite3* db, std::shared_ptr<StatementCache> cache, StatementCache::Entry* entry)
        : db_(db), st_(entry->st), cache_(std::move(cache)), entry_(entry) {}
    void release();
    sqlite3* db_ = nullptr;
    sqlite3_stmt* st_ = nullptr;
    // Shared so that a statement outliving its connection's close still has
    // somewhere to go back to (which then finalizes it).
    std::shared_ptr<StatementCache> cache_;
    StatementCache::Entry* entry_ = nullptr;
};

class Connection {
public:
    Connection() = default;
    explicit Connection(sqlite3* db) : db_(db) {}
    Connection(Connection&& o) noexcept
        : db_(std::exchange(o.db_, nullptr)), statements_(std::move(o.statements_)) {}
    Connection& operator=(Connection&& o) noexcept;
    ~Connection();

    // Read-write, create, URI names, no SQLite-level mutex, extended codes on.
    static Result<Connection> open(const std::filesystem::path& path, int busy_timeout_ms,
                                   bool read_only = false);
    void close();
    sqlite3* raw() const { return db_; }
    bool in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

    // The same text gets back its earlier statement, reset and unbound, unless
    // that one is still in use.
    Result<Statement> prepare(std::string_view sql);
    // One statement; the changed-row count.
    Result<std::uint64_t> execute(std::string_view sql, Params params = {});
    // Statements separated by ";"; the first failure stops the batch.
    Result<> execute_batch(std::string_view sql);
    // True when the statement yields at least one row.
    Result<bool> exists(std::string_view sql, Params params = {});

    // First row mapped by `map`; none when there is no row.
    template <class F>
    auto query_opt(std::string_view sql, Params params, F&& map)
        -> Result<std::optional<typename std::invoke_result_t<F, const Row&>::value_type>> {
        using T = typename std::invoke_result_t<F, const Row&>::value_type;
        VELTA_ASSIGN_OR_RETURN(Statement st, prepare(sql));
        VELTA_TRY(st.bind(params));
        VELTA_ASSIGN_OR_RETURN(bool has, st.step());
        if (!has) return std::optional<T>{};
        VELTA_ASSIGN_OR_RETURN(T v, map(st.row()));
        return std::optional<T>{std::move(v)};
    }
    // First row mapped by `map`; "Query returned no rows" when there is none.
    template <class F>
    auto query_row(std::string_view sql, Params params, F&& map)
        -> std::invoke_result_t<F, const Row&> {
        VELTA_ASSIGN_OR_RETURN(auto v, query_opt(sql, params, std::forward<F>(map)));
        if (!v) return no_rows_error();
        return std::move(*v);
    }
    // Every row mapped by `map`, in SQLite's order; the first error ends it.
    template <class F>
    auto query_all(std::string_view sql, Params params, F&& map)
        -> Result<std::vector<typename std::invoke_result_t<F, const Row&>::value_type>> {
        using T = typename std::invoke_result_t<F, const Row&>::value_type;
        VELTA_ASSIGN_OR_RETURN(Statement st, prepare(sql));
        VELTA_TRY(st.bind(params));
        std::vector<T> out;
        for (;;) {
            VELTA_ASSIGN_OR_RETURN(bool has, st.step());
            if (!has) break;
            VELTA_ASSIGN_OR_RETURN(T v, map(st.row()));
            out.push_back(std::move(v));
        }
        return out;
    }
    // Calls `each` for every row without collecting them.
    template <class F>
    Result<> for_each_row(std::string_view sql, Params params, F&& each) {
        VELTA_ASSIGN_OR_RETURN(Statement st, prepare(sql));
        VELTA_TRY(st.bind(params));
        for (;;) {
            VELTA_ASSIGN_OR_RETURN(bool has, st.step());
            if (!has) return ok();
            VELTA_TRY(each(st.row()));
        }
    }

    static AppError no_rows_error();

private:
    sqlite3* db_ = nullptr;
    std::shared_ptr<StatementCache> statements_;
};

// Runs `body` between `begin` and COMMIT. When it fails, or COMMIT fails, and
// the connection is still inside the transaction, ROLLBACK runs (its own
// failure dropped) and the first error is returned.
template <class F>
auto with_transaction_begun_by(Connection& c, std::string_view begin, F&& body) -> std::invoke_result_t<F> {
    VELTA_TRY(c.execute_batch(begin));
    auto r = body();
    if (r.ok()) {
        auto committed = c.execute_batch("COMMIT");
        if (committed.ok()) return r;
        if (c.in_transaction()) (void)c.execute_batch("ROLLBACK");
        return std::move(committed).error();
    }
    if (c.in_transaction()) (void)c.execute_batch("ROLLBACK");
    return r;
}

// Writers that must be seen together: BEGIN IMMEDIATE … COMMIT.
template <class F>
auto with_transaction(Connection& c, F&& body) -> std::invoke_result_t<F> {
    return with_transaction_begun_by(c, "BEGIN IMMEDIATE", std::forward<F>(body));
}

// Single-column readers for query mappings.
inline Result<std::int64_t> col0_int64(const Row& r) { return r.int64(0); }
inline Result<std::string> col0_text(const Row& r) { return r.text(0); }
inline Result<std::optional<std::string>> col0_opt_text(const Row& r) { return r.opt_text(0); }

bool is_valid_utf8(std::string_view s);

}  // namespace velta::storage
