/*
 * Wraps SQLite's C calls so that failures come back as error values. A connection hands out
 * statements, reused from its cache where possible; the caller binds values, steps, and reads the
 * current row through typed accessors that refuse conversion. Binding comes before stepping, and a
 * row can be read only until the next step or reset. A statement may outlive its connection's
 * close, because both share ownership of the cache.
 */
#include "storage/sqlite.h"

#include <fmt/format.h>

namespace velta::storage {

// Keeps only the low byte of the result code: SQLITE_BUSY_SNAPSHOT, 517, becomes 517 & 0xff = 5,
// which is SQLITE_BUSY. With a null handle the message comes from the code alone. Later calls on
// the handle can replace its message, so this has to run before them.
AppError sqlite_error(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return AppError::database(msg ? msg : sqlite3_errstr(rc), rc & 0xff);
}

AppError binding_error(std::string text) { return AppError::database(std::move(text), 0); }

bool is_busy_or_locked(const AppError& e) {
    return e.kind() == AppError::Kind::Database &&
           (e.db_code() == SQLITE_BUSY || e.db_code() == SQLITE_LOCKED);
}

bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned c = *p;
        if (c < 0x80) { ++p; continue; }
        int n;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
        else return false;
        // The lead byte and its n continuation bytes must all be there: E2 82 at the end of the
        // text has end - p = 2 and n = 2, so it is refused before p[2] is read.
        if (end - p <= n) return false;
        for (int k = 1; k <= n; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past the Unicode range. E2 82 AC builds
        // 0x2, 0x82, then 0x20AC, which needs three bytes and passes; C0 80 builds 0, which fits
        // in one byte, and fails.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += n + 1;
    }
    return true;
}

// ------------------------------------------------------------------ parameters

int SqlParam::bind(sqlite3_stmt* st, int index) const {
    switch (kind_) {
        case Kind::Null: return sqlite3_bind_null(st, index);
        case Kind::Int: return sqlite3_bind_int64(st, index, i_);
        case Kind::Real: return sqlite3_bind_double(st, index, d_);
        case Kind::Text:
            // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the viewed text may
            // go away before the statement is stepped.
            return sqlite3_bind_text64(st, index, s_.data(), s_.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
        case Kind::Blob:
            // A zero-length blob must still be a blob, not NULL.
            return s_.empty() ? sqlite3_bind_zeroblob(st, index, 0)
                              : sqlite3_bind_blob64(st, index, s_.data(), s_.size(),
                                                    SQLITE_TRANSIENT);
    }
    return SQLITE_MISUSE;
}

// ------------------------------------------------------------------ rows

static const char* type_name(int t) {
    switch (t) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

AppError Row::type_error(int i, const char* wanted) const {
    const char* name = sqlite3_column_name(st_, i);
    return binding_error(fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                                     type_name(sqlite3_column_type(st_, i)), i,
                                     name ? name : "", wanted));
}

bool Row::is_null(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }

Result<std::string> Row::text(int i) const {
    // Checked first because sqlite3_column_text would convert a number to text instead of failing.
    if (sqlite3_column_type(st_, i) != SQLITE_TEXT) return type_error(i, "Text");
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
    std::string s(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st_, i)));
    if (!is_valid_utf8(s))
        return binding_error(fmt::format("Invalid UTF-8 text at column index: {}", i));
    return s;
}

Result<std::optional<std::string>> Row::opt_text(int i) const {
    if (is_null(i)) return std::optional<std::string>{};
    VELTA_ASSIGN_OR_RETURN(std::string s, text(i));
    return std::optional<std::string>{std::move(s)};
}

Result<std::int64_t> Row::int64(int i) const {
    if (sqlite3_column_type(st_, i) != SQLITE_INTEGER) return type_error(i, "Integer");
    return static_cast<std::int64_t>(sqlite3_column_int64(st_, i));
}

Result<std::optional<std::int64_t>> Row::opt_int64(int i) const {
    if (is_null(i)) return std::optional<std::int64_t>{};
    VELTA_ASSIGN_OR_RETURN(std::int64_t v, int64(i));
    return std::optional<std::int64_t>{v};
}

Result<bool> Row::boolean(int i) const {
    VELTA_ASSIGN_OR_RETURN(std::int64_t v, int64(i));
    return v != 0;
}

Result<Bytes> Row::blob(int i) const {
    if (sqlite3_column_type(st_, i) != SQLITE_BLOB) return type_error(i, "Blob");
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st_, i));
    auto n = static_cast<size_t>(sqlite3_column_bytes(st_, i));
    // For an empty blob SQLite gives a null pointer and length 0, which makes an empty vector.
    return Bytes(p, p + n);
}

// ------------------------------------------------------------------ statements

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        // The statement held so far is given back or finalized first; overwriting the members
        // would leak it or leave its entry marked in use.
        release();
        db_ = o.db_;
        st_ = std::exchange(o.st_, nullptr);
        cache_ = std::move(o.cache_);
        entry_ = std::exchange(o.entry_, nullptr);
    }
    return *this;
}

void Statement::release() {
    // A cached statement belongs to the cache and must not be finalized here. The share is dropped
    // only after give_back, since it may be the last one, and the cache is then destroyed with it.
    if (entry_) {
        cache_->give_back(entry_);
        entry_ = nullptr;
        cache_.reset();
    } else if (st_) {
        sqlite3_finalize(st_);
    }
    st_ = nullptr;
}

Result<> Statement::bind(std::span<const SqlParam> params) {
    int needed = sqlite3_bind_parameter_count(st_);
    if (static_cast<int>(params.size()) != needed)
        return binding_error(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                                         params.size(), needed));
    for (int i = 0; i < needed; ++i) {
        int rc = params[static_cast<size_t>(i)].bind(st_, i + 1);
        if (rc != SQLITE_OK) return sqlite_error(db_, rc);
    }
    return ok();
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sqlite_error(db_, rc);
}

void Statement::reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
}

Result<std::uint64_t> Statement::execute(Params params) {
    // SQLite refuses to bind a statement that has been stepped and not reset, so this lets one
    // statement be executed repeatedly with new values.
    sqlite3_reset(st_);
    VELTA_TRY(bind(params));
    VELTA_ASSIGN_OR_RETURN(bool has_row, step());
    if (has_row) {
        sqlite3_reset(st_);
        return binding_error("Execute returned results - did you mean to call query?");
    }
    auto changed = static_cast<std::uint64_t>(sqlite3_changes64(db_));
    sqlite3_reset(st_);
    return changed;
}

// ------------------------------------------------------------------ connection

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        close();
        db_ = std::exchange(o.db_, nullptr);
        statements_ = std::move(o.statements_);
    }
    return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
    // Idle statements are finalized before the handle is closed. Those still checked out keep the
    // cache alive through their own share, and sqlite3_close_v2 puts off freeing the handle until
    // the last of them is finalized. A second call finds both members null and does nothing.
    if (statements_) {
        statements_->close();
        statements_.reset();
    }
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

Result<Connection> Connection::open(const std::filesystem::path& path, int busy_timeout_ms,
                                    bool read_only) {
    sqlite3* db = nullptr;
    int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle, which holds the message, so the error is built
        // before the handle is closed.
        AppError e = sqlite_error(db, rc);
        if (db) sqlite3_close_v2(db);
        return e;
    }
    Connection c(db);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busy_timeout_ms);
    return c;
}

AppError Connection::no_rows_error() { return binding_error("Query returned no rows"); }

Result<Statement> Connection::prepare(std::string_view sql) {
    if (db_ && !statements_) statements_ = std::make_shared<StatementCache>();
    if (statements_)
        if (StatementCache::Entry* e = statements_->check_out(sql)) return Statement(db_, statements_, e);
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, &tail);
    if (rc != SQLITE_OK) return sqlite_error(db_, rc);
    // Empty text or a lone comment compiles without an error to a null statement.
    if (!st) return binding_error("empty statement");
    // Anything but white space or ";" after the first statement is refused:
    // it would silently not run.
    for (const char* p = tail; p && p < sql.data() + sql.size(); ++p) {
        // A trailing "; " passes, while a trailing comment is refused at its first character.
        if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') {
            sqlite3_finalize(st);
            return binding_error("Multiple statements provided");
        }
    }
    // When the cache can't keep the statement, the returned object owns it alone and finalizes it
    // on release.
    if (statements_)
        if (StatementCache::Entry* e = statements_->adopt(sql, st)) return Statement(db_, statements_, e);
    return Statement(db_, st);
}

Result<std::uint64_t> Connection::execute(std::string_view sql, Params params) {
    VELTA_ASSIGN_OR_RETURN(Statement st, prepare(sql));
    return st.execute(params);
}

// Bypasses the cache and compiles each statement only after the one before it has run, so a later
// one can use a table created earlier in the text. Rows are stepped past and dropped. Statements
// that ran before a failure are not undone here; that takes a transaction around them.
Result<> Connection::execute_batch(std::string_view sql) {
    std::string text(sql);
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end) {
        sqlite3_stmt* st = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &st, &tail);
        if (rc != SQLITE_OK) return sqlite_error(db_, rc);
        if (!st) break;  // only white space or comments left
        for (;;) {
            rc = sqlite3_step(st);
            if (rc == SQLITE_ROW) continue;
            break;
        }
        if (rc != SQLITE_DONE) {
            AppError e = sqlite_error(db_, rc);
            sqlite3_finalize(st);
            return e;
        }
        sqlite3_finalize(st);
        p = tail;
    }
    return ok();
}

// Fetches at most one row; leaving the function releases the statement, which ends its read.
Result<bool> Connection::exists(std::string_view sql, Params params) {
    VELTA_ASSIGN_OR_RETURN(Statement st, prepare(sql));
    VELTA_TRY(st.bind(params));
    return st.step();
}

}  // namespace velta::storage
