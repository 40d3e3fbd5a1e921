#pragma once
// bm25 of the mail full-text table, for the reads that rank every match.
// FTS5's own rank looks up each matching row's length in the table's size
// table, one indexed read per row, and a common word matches tens of
// thousands of mails. `velta_bm25(emails_fts)` gives the same value to the
// last bit, but for a phrase that many rows hold it takes the lengths from
// a copy of the size table kept with the connection, read again in one pass
// whenever anything was written since.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "storage/sqlite.h"

namespace velta::storage {

struct SearchScope;

// For a query of one phrase the idf is the same for every row, so the rows
// rank alike by the term-frequency part alone, which needs no count of the
// phrase's matches before the first row. `velta_bm25_tf(emails_fts, ?1,
// ?2)` gives that part, or NULL for a row out of the scope ?2 (a
// SearchScope bound with kFtsScopePointer, or NULL); ?1 is an FtsTfWalk
// bound with kFtsTfWalkPointer, which counts the rows walked. After the
// walk, fts_one_phrase_bm25(fts_phrase_idf(rows, hits), tf) is the value
// velta_bm25 gives that row, to the last bit. A query of more phrases is
// an error.
inline constexpr const char* kFtsTfWalkPointer = "velta_bm25_tf_walk";
inline constexpr const char* kFtsScopePointer = "velta_rowid_set";
struct FtsTfWalk {
    std::int64_t rows = 0;  // rows of the table
    std::int64_t hits = 0;  // rows walked, in scope or not
};
double fts_phrase_idf(std::int64_t rows, std::int64_t hits);
double fts_one_phrase_bm25(double idf, double tf);
// velta_bm25's sum over the phrases, from each phrase's idf and
// term-frequency part, in its order of operations.
double fts_bm25_rank(std::span<const double> idf, std::span<const double> tf);

struct FtsRankedRow {
    std::int64_t rowid;
    double rank;  // velta_bm25's value
};

// Every match in `scope` (or every match) of the implicit AND of
// `phrases` (each one phrase of the match syntax, such as `"word"*`), with
// the rank velta_bm25 gives it in that query, to the last bit. Each phrase
// is walked once on its own, which also counts its matches for the idf,
// and the walks' rows are intersected here: FTS5 would walk each phrase
// twice, once for the count and once inside the AND, and merge a prefix
// term's document lists both times. Rowid order. None when a walk failed
// or, with two phrases or more, a phrase matched nothing (FTS5 drops a
// phrase without tokens from an AND, so the AND must answer that one);
// the caller then asks the AND itself. Runs inside the caller's read
// transaction, so that every walk reads the same snapshot.
std::optional<std::vector<FtsRankedRow>> fts_and_ranked_rows(Connection& c, std::span<const std::string> phrases,
                                                             const SearchScope* scope);

// Registers velta_bm25, velta_bm25_tf and the walk of fts_and_ranked_rows
// once per connection (later calls do nothing).
Result<> db_register_fts_rank(Connection& c);

}  // namespace velta::storage
