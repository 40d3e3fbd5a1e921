#include "storage/fts_rank.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "storage/search_scope.h"

namespace velta::storage {

namespace {

constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
constexpr const char* kClientData = "velta_fts_rank";
// Below this many matching rows the row-by-row lookups cost less than a
// pass over the whole size table.
constexpr sqlite3_int64 kCopyFromRows = 2000;

// The token count of every row of emails_fts, as of the three counters.
struct DocLengths {
    bool loaded = false;
    sqlite3_int64 changes = -1, data_version = -1, schema_version = -1;
    std::int64_t base = 0;
    std::vector<std::int32_t> length;  // -1 where no row

    std::int32_t of(std::int64_t rowid) const {
        const std::int64_t i = rowid - base;
        if (i < 0 || i >= static_cast<std::int64_t>(length.size())) return -1;
        return length[static_cast<std::size_t>(i)];
    }
};

// The term-frequency part of a phrase's bm25 term, and its idf: the term
// is their product. Both rank functions compute them here, so that a rank
// put together after the walk has the same bits as one computed per row.
double tf_part(double freq, double length, double avgdl) {
    return (freq * (kK1 + 1.0)) / (freq + kK1 * (1 - kB + kB * length / avgdl));
}

// Per query, computed on the first row as FTS5's own bm25 does.
struct Bm25Data {
    double avgdl = 0;
    bool from_copy = false;
    std::vector<double> idf, freq;
};

// SQLite's variable-length integer, as FTS5 writes its sizes.
bool read_varint(const unsigned char*& p, const unsigned char* end, std::uint64_t& out) {
    out = 0;
    for (int i = 0; i < 9; ++i) {
        if (p >= end) return false;
        const unsigned char b = *p++;
        if (i == 8) {
            out = (out << 8) | b;
            return true;
        }
        out = (out << 7) | (b & 0x7f);
        if (!(b & 0x80)) return true;
    }
    return true;
}

// A row's size record: one varint of tokens per column, summed over the
// three columns. False when the record is missing or cut short.
bool size_record_tokens(const void* blob, int bytes, std::int32_t& tokens) {
    const auto* p = static_cast<const unsigned char*>(blob);
    if (!p) return false;
    const auto* end = p + bytes;
    std::uint64_t total = 0;
    for (int column = 0; column < 3; ++column) {
        std::uint64_t v = 0;
        if (!read_varint(p, end, v)) return false;
        total += static_cast<std::uint32_t>(v);
    }
    tokens = static_cast<std::int32_t>(std::min<std::uint64_t>(total, std::numeric_limits<int>::max()));
    return true;
}

// The table's row count and mean row length in tokens, as FTS5's own bm25
// takes them.
int table_sizes(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_int64& rows, double& avgdl) {
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc == SQLITE_OK) avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
    return rc;
}

sqlite3_int64 pragma_value(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_int64 v = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
}

// Whether the copy holds what the size table holds: nothing was written
// since it was read, by this connection (its change count), by another
// (the data version) or to the schema (a table swapped in).
bool current(sqlite3* db, const DocLengths& d, sqlite3_int64& changes, sqlite3_int64& data_version,
             sqlite3_int64& schema_version) {
    changes = sqlite3_total_changes64(db);
    data_version = pragma_value(db, "PRAGMA data_version");
    schema_version = pragma_value(db, "PRAGMA schema_version");
    return d.loaded && d.changes == changes && d.data_version == data_version && d.schema_version == schema_version;
}

// Reads the size table again unless the copy is current.
int refresh(sqlite3* db, DocLengths& d) {
    sqlite3_int64 changes = 0, data_version = 0, schema_version = 0;
    if (current(db, d, changes, data_version, schema_version)) return SQLITE_OK;
    d.loaded = false;
    d.length.clear();
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT id, sz FROM emails_fts_docsize ORDER BY id", -1, &st, nullptr);
    std::vector<std::pair<std::int64_t, std::int32_t>> rows;
    while (rc == SQLITE_OK) {
        const int step = sqlite3_step(st);
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) {
            rc = step;
            break;
        }
        std::int32_t tokens = 0;
        if (!size_record_tokens(sqlite3_column_blob(st, 1), sqlite3_column_bytes(st, 1), tokens)) {
            rc = SQLITE_CORRUPT;
            break;
        }
        rows.emplace_back(sqlite3_column_int64(st, 0), tokens);
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_OK) return rc;
    if (!rows.empty()) {
        d.base = rows.front().first;
        const std::int64_t span = rows.back().first - d.base + 1;
        // Rowids are handed out in order; a sparse range is left to the lookups.
        if (span <= 4 * static_cast<std::int64_t>(rows.size()) + 1024) {
            d.length.assign(static_cast<std::size_t>(span), -1);
            for (const auto& [id, n] : rows) d.length[static_cast<std::size_t>(id - d.base)] = n;
        }
    }
    d.changes = changes;
    d.data_version = data_version;
    d.schema_version = schema_version;
    d.loaded = true;
    return SQLITE_OK;
}

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* hits) {
    ++*static_cast<sqlite3_int64*>(hits);
    return SQLITE_OK;
}

int query_data(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, Bm25Data** out) {
    if (auto* d = static_cast<Bm25Data*>(api->xGetAuxdata(fts, 0))) {
        *out = d;
        return SQLITE_OK;
    }
    auto* d = new (std::nothrow) Bm25Data;
    if (!d) return SQLITE_NOMEM;
    sqlite3_int64 rows = 0;
    int rc = table_sizes(api, fts, rows, d->avgdl);
    sqlite3_int64 fewest = std::numeric_limits<sqlite3_int64>::max();
    if (rc == SQLITE_OK) {
        const int phrases = api->xPhraseCount(fts);
        d->idf.assign(static_cast<std::size_t>(phrases), 0.0);
        d->freq.assign(static_cast<std::size_t>(phrases), 0.0);
        for (int i = 0; rc == SQLITE_OK && i < phrases; ++i) {
            sqlite3_int64 hits = 0;
            rc = api->xQueryPhrase(fts, i, &hits, count_row);
            fewest = std::min(fewest, hits);
            d->idf[static_cast<std::size_t>(i)] = fts_phrase_idf(rows, hits);
        }
    }
    if (rc == SQLITE_OK && fewest >= kCopyFromRows) {
        // Every matching row holds every phrase, so this bounds the matches.
        sqlite3* db = sqlite3_context_db_handle(ctx);
        auto* lengths = static_cast<DocLengths*>(sqlite3_get_clientdata(db, kClientData));
        if (lengths && refresh(db, *lengths) == SQLITE_OK) d->from_copy = lengths->loaded && !lengths->length.empty();
    }
    if (rc == SQLITE_OK) rc = api->xSetAuxdata(fts, d, [](void* p) { delete static_cast<Bm25Data*>(p); });
    else delete d;
    if (rc == SQLITE_OK) *out = d;
    return rc;
}

// How often each phrase occurs in the current row, one count per phrase.
int phrase_frequencies(const Fts5ExtensionApi* api, Fts5Context* fts, std::span<double> freq) {
    std::fill(freq.begin(), freq.end(), 0.0);
    int instances = 0;
    int rc = api->xInstCount(fts, &instances);
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK && phrase >= 0 && static_cast<std::size_t>(phrase) < freq.size())
            freq[static_cast<std::size_t>(phrase)] += 1.0;
    }
    return rc;
}

// The current row's length in tokens: from the connection's copy when it
// serves, from the index's size record otherwise.
int row_length(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db, bool from_copy, sqlite3_int64 rowid,
               int& tokens) {
    tokens = -1;
    if (from_copy) {
        if (const auto* lengths = static_cast<const DocLengths*>(sqlite3_get_clientdata(db, kClientData)))
            tokens = lengths->of(rowid);
    }
    return tokens < 0 ? api->xColumnSize(fts, -1, &tokens) : SQLITE_OK;
}

void velta_bm25(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int, sqlite3_value**) {
    Bm25Data* d = nullptr;
    int rc = query_data(api, fts, ctx, &d);
    if (rc == SQLITE_OK) rc = phrase_frequencies(api, fts, d->freq);
    int tokens = -1;
    if (rc == SQLITE_OK)
        rc = row_length(api, fts, sqlite3_context_db_handle(ctx), d->from_copy, api->xRowid(fts), tokens);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    // Term for term as FTS5 computes it, so the value is the same to the last bit.
    const double length = static_cast<double>(tokens);
    for (double& f : d->freq) f = tf_part(f, length, d->avgdl);
    sqlite3_result_double(ctx, fts_bm25_rank(d->idf, d->freq));
}

// What `velta_bm25_tf` keeps per query: the sizes for the lengths, and
// whether they come from the connection's copy yet.
struct TfData {
    double avgdl = 0;
    bool from_copy = false;
};

// The walk's sizes, set up on its first row; `rows` gets the table's row
// count.
int tf_data(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, std::int64_t& rows, TfData*& out) {
    out = static_cast<TfData*>(api->xGetAuxdata(fts, 0));
    if (out) return SQLITE_OK;
    auto* d = new (std::nothrow) TfData;
    if (!d) return SQLITE_NOMEM;
    sqlite3_int64 count = 0;
    int rc = table_sizes(api, fts, count, d->avgdl);
    if (rc != SQLITE_OK) {
        delete d;
        return rc;
    }
    rows = count;
    // A current copy serves from the first row; one to be read again
    // waits until the walk has shown that the pass pays.
    sqlite3* db = sqlite3_context_db_handle(ctx);
    sqlite3_int64 changes = 0, data_version = 0, schema_version = 0;
    if (const auto* lengths = static_cast<const DocLengths*>(sqlite3_get_clientdata(db, kClientData)))
        d->from_copy = current(db, *lengths, changes, data_version, schema_version) && !lengths->length.empty();
    rc = api->xSetAuxdata(fts, d, [](void* p) { delete static_cast<TfData*>(p); });
    if (rc == SQLITE_OK) out = d;  // on failure FTS5 deletes it
    return rc;
}

// The term-frequency part of the current row of a one-phrase walk that
// has met `hits` rows so far.
int row_tf(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, TfData& d, sqlite3_int64 rowid,
           std::int64_t hits, double& tf) {
    sqlite3* db = sqlite3_context_db_handle(ctx);
    if (!d.from_copy && hits >= kCopyFromRows) {
        // As many rows as make velta_bm25 read the copy again: the lengths
        // are the same either way, only cheaper from here on.
        auto* lengths = static_cast<DocLengths*>(sqlite3_get_clientdata(db, kClientData));
        if (lengths && refresh(db, *lengths) == SQLITE_OK) d.from_copy = lengths->loaded && !lengths->length.empty();
    }
    double freq = 0.0;
    int rc = phrase_frequencies(api, fts, std::span<double>(&freq, 1));
    int tokens = -1;
    if (rc == SQLITE_OK) rc = row_length(api, fts, db, d.from_copy, rowid, tokens);
    if (rc == SQLITE_OK) tf = tf_part(freq, static_cast<double>(tokens), d.avgdl);
    return rc;
}

// velta_bm25_tf(emails_fts, ?walk, ?scope): the term-frequency part of the
// bm25 of a one-phrase query's row, NULL for a row out of `scope` (a
// SearchScope, or NULL for none). It needs no idf, so no second walk of
// the phrase's matches (`xQueryPhrase`): the walk counts every row it is
// called for, and the idf is put together from that count afterwards.
void velta_bm25_tf(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                   sqlite3_value** argv) {
    auto* walk = argc >= 1 ? static_cast<FtsTfWalk*>(sqlite3_value_pointer(argv[0], kFtsTfWalkPointer)) : nullptr;
    if (!walk || api->xPhraseCount(fts) != 1) {
        // Only one phrase ranks the same by its term-frequency part.
        sqlite3_result_error_code(ctx, SQLITE_MISUSE);
        return;
    }
    TfData* d = nullptr;
    int rc = tf_data(api, fts, ctx, walk->rows, d);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    ++walk->hits;
    const auto* scope =
        argc >= 2 ? static_cast<const SearchScope*>(sqlite3_value_pointer(argv[1], kFtsScopePointer)) : nullptr;
    const sqlite3_int64 rowid = api->xRowid(fts);
    if (scope && !scope->contains(rowid)) {
        sqlite3_result_null(ctx);
        return;
    }
    double tf = 0.0;
    rc = row_tf(api, fts, ctx, *d, rowid, walk->hits, tf);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    sqlite3_result_double(ctx, tf);
}

// One phrase's walk of fts_and_ranked_rows: the rows it keeps with the
// phrase's instance count in each, and the count of every row it met.
struct PhraseRowsWalk {
    std::int64_t rows = 0, hits = 0;
    double avgdl = 0;
    const SearchScope* scope = nullptr;
    // Ascending; only these rows are kept (none: every row in scope).
    const std::vector<std::int64_t>* wanted = nullptr;
    std::size_t next_wanted = 0;
    std::int64_t last_rowid = std::numeric_limits<std::int64_t>::min();
    std::vector<std::int64_t> rowid;
    std::vector<double> freq;
};
constexpr const char* kPhraseRowsPointer = "velta_phrase_rows_walk";

// velta_phrase_rows(emails_fts, ?walk): collects into the walk and gives
// 0, so that `count(*) ... WHERE ... AND velta_phrase_rows(...)` walks the
// matches without handing a row back per match. A row the walk does not
// want costs no position list; lengths are left for the rows kept at the
// end.
void velta_phrase_rows(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                       sqlite3_value** argv) {
    auto* walk = argc >= 1 ? static_cast<PhraseRowsWalk*>(sqlite3_value_pointer(argv[0], kPhraseRowsPointer)) : nullptr;
    if (!walk || api->xPhraseCount(fts) != 1) {
        sqlite3_result_error_code(ctx, SQLITE_MISUSE);
        return;
    }
    if (walk->hits == 0) {
        sqlite3_int64 rows = 0;
        const int rc = table_sizes(api, fts, rows, walk->avgdl);
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(ctx, rc);
            return;
        }
        walk->rows = rows;
    }
    ++walk->hits;
    const sqlite3_int64 rowid = api->xRowid(fts);
    // The wanted rows are met by advancing through them, which needs the
    // matches in ascending order, FTS5's own.
    if (rowid <= walk->last_rowid) {
        sqlite3_result_error_code(ctx, SQLITE_MISUSE);
        return;
    }
    walk->last_rowid = rowid;
    sqlite3_result_int(ctx, 0);
    if (walk->scope && !walk->scope->contains(rowid)) return;
    if (walk->wanted) {
        const auto& wanted = *walk->wanted;
        while (walk->next_wanted < wanted.size() && wanted[walk->next_wanted] < rowid) ++walk->next_wanted;
        if (walk->next_wanted == wanted.size() || wanted[walk->next_wanted] != rowid) return;
    }
    // The phrase's instances in the row, read off its position list
    // directly: xInstCount would first build the row's instance table.
    int instances = 0;
    Fts5PhraseIter at;
    int column = 0, offset = -1;
    int rc = api->xPhraseFirst(fts, 0, &at, &column, &offset);
    for (; rc == SQLITE_OK && offset >= 0; api->xPhraseNext(fts, &at, &column, &offset)) ++instances;
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(ctx, rc);
        return;
    }
    walk->rowid.push_back(rowid);
    walk->freq.push_back(static_cast<double>(instances));
}

// A row's length as its size record gives it, the columns summed as the
// copy sums them; -1 when there is none.
int size_record_length(Statement& st, std::int64_t rowid, std::int32_t& tokens) {
    tokens = -1;
    st.reset();
    int rc = sqlite3_bind_int64(st.raw(), 1, rowid);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_step(st.raw());
    if (rc == SQLITE_DONE) return SQLITE_OK;
    if (rc != SQLITE_ROW) return rc;
    return size_record_tokens(sqlite3_column_blob(st.raw(), 0), sqlite3_column_bytes(st.raw(), 0), tokens)
               ? SQLITE_OK
               : SQLITE_CORRUPT;
}

// The lengths of `rowids` as velta_bm25 takes them: from the connection's
// copy when it is current, or worth reading again for this many rows (as
// velta_bm25 decides), else from each row's size record. False on failure.
bool row_lengths(Connection& c, std::span<const std::int64_t> rowids, std::vector<std::int32_t>& out) {
    sqlite3* db = c.raw();
    out.assign(rowids.size(), -1);
    auto* lengths = static_cast<DocLengths*>(sqlite3_get_clientdata(db, kClientData));
    if (!lengths) return false;
    sqlite3_int64 changes = 0, data_version = 0, schema_version = 0;
    bool from_copy = current(db, *lengths, changes, data_version, schema_version);
    if (!from_copy && static_cast<sqlite3_int64>(rowids.size()) >= kCopyFromRows)
        from_copy = refresh(db, *lengths) == SQLITE_OK && lengths->loaded;
    std::optional<Statement> record;
    for (std::size_t i = 0; i < rowids.size(); ++i) {
        if (from_copy) out[i] = lengths->of(rowids[i]);
        if (out[i] >= 0) continue;
        if (!record) {
            auto st = c.prepare("SELECT sz FROM emails_fts_docsize WHERE id = ?1");
            if (!st.ok()) return false;
            record.emplace(std::move(*st));
        }
        if (size_record_length(*record, rowids[i], out[i]) != SQLITE_OK || out[i] < 0) return false;
    }
    return true;
}

}  // namespace

double fts_phrase_idf(std::int64_t rows, std::int64_t hits) {
    // A phrase in more than half the rows would weigh negatively.
    double idf = std::log((static_cast<double>(rows) - static_cast<double>(hits) + 0.5) /
                          (static_cast<double>(hits) + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    return idf;
}

double fts_bm25_rank(std::span<const double> idf, std::span<const double> tf) {
    double score = 0.0;
    for (std::size_t i = 0; i < idf.size() && i < tf.size(); ++i) score += idf[i] * tf[i];
    return -1.0 * score;
}

double fts_one_phrase_bm25(double idf, double tf) { return fts_bm25_rank({&idf, 1}, {&tf, 1}); }

std::optional<std::vector<FtsRankedRow>> fts_and_ranked_rows(Connection& c, std::span<const std::string> phrases,
                                                             const SearchScope* scope) {
    if (phrases.empty()) return std::nullopt;
    auto st = c.prepare(
        "SELECT count(*) FROM emails_fts WHERE emails_fts MATCH ?1 AND velta_phrase_rows(emails_fts, ?2)");
    if (!st.ok()) return std::nullopt;
    std::vector<double> idf;
    double avgdl = 0;
    // The rows that matched every phrase walked so far, and each phrase's
    // instance count in them, kept[i] with freq[phrase][i].
    std::vector<std::int64_t> kept;
    std::vector<std::vector<double>> freq;
    for (const std::string& phrase : phrases) {
        PhraseRowsWalk walk;
        walk.scope = scope;
        if (!freq.empty()) walk.wanted = &kept;
        int rc = sqlite3_bind_text(st->raw(), 1, phrase.data(), static_cast<int>(phrase.size()), SQLITE_TRANSIENT);
        if (rc == SQLITE_OK) rc = sqlite3_bind_pointer(st->raw(), 2, &walk, kPhraseRowsPointer, nullptr);
        const bool walked = rc == SQLITE_OK && st->step().ok();
        // The walk's pointer dies with this iteration; the cached statement must not keep it.
        st->reset();
        if (!walked) return std::nullopt;
        if (walk.hits == 0) {
            if (phrases.size() > 1) return std::nullopt;
            return std::vector<FtsRankedRow>{};
        }
        idf.push_back(fts_phrase_idf(walk.rows, walk.hits));
        avgdl = walk.avgdl;
        if (!freq.empty()) {
            // This walk kept a subset of `kept`, in the same order.
            std::vector<std::size_t> at;
            at.reserve(walk.rowid.size());
            std::size_t i = 0;
            for (const std::int64_t rowid : walk.rowid) {
                while (i < kept.size() && kept[i] < rowid) ++i;
                at.push_back(i);
            }
            for (auto& column : freq) {
                std::vector<double> narrowed;
                narrowed.reserve(at.size());
                for (const std::size_t j : at) narrowed.push_back(column[j]);
                column = std::move(narrowed);
            }
        }
        kept = std::move(walk.rowid);
        freq.push_back(std::move(walk.freq));
        // No row holds every phrase walked so far, so none holds them all.
        if (kept.empty()) return std::vector<FtsRankedRow>{};
    }
    std::vector<std::int32_t> length;
    if (!row_lengths(c, kept, length)) return std::nullopt;
    std::vector<FtsRankedRow> ranked;
    ranked.reserve(kept.size());
    std::vector<double> tf(freq.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const double tokens = static_cast<double>(length[i]);
        for (std::size_t k = 0; k < freq.size(); ++k) tf[k] = tf_part(freq[k][i], tokens, avgdl);
        ranked.push_back({kept[i], fts_bm25_rank(idf, tf)});
    }
    return ranked;
}

Result<> db_register_fts_rank(Connection& c) {
    if (sqlite3_get_clientdata(c.raw(), kClientData)) return ok();
    fts5_api* api = nullptr;
    {
        VELTA_ASSIGN_OR_RETURN(Statement st, c.prepare("SELECT fts5(?1)"));
        const int bound = sqlite3_bind_pointer(st.raw(), 1, &api, "fts5_api_ptr", nullptr);
        if (bound != SQLITE_OK) return sqlite_error(c.raw(), bound);
        VELTA_TRY(st.step());
    }
    if (!api) return AppError::database("FTS5 indisponible");
    int rc = api->xCreateFunction(api, "velta_bm25", nullptr, velta_bm25, nullptr);
    if (rc == SQLITE_OK) rc = api->xCreateFunction(api, "velta_bm25_tf", nullptr, velta_bm25_tf, nullptr);
    if (rc == SQLITE_OK) rc = api->xCreateFunction(api, "velta_phrase_rows", nullptr, velta_phrase_rows, nullptr);
    if (rc != SQLITE_OK) return sqlite_error(c.raw(), rc);
    // On failure the connection deletes the copy itself.
    rc = sqlite3_set_clientdata(c.raw(), kClientData, new DocLengths,
                                [](void* p) { delete static_cast<DocLengths*>(p); });
    if (rc != SQLITE_OK) return sqlite_error(c.raw(), rc);
    return ok();
}

}  // namespace velta::storage
