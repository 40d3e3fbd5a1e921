#pragma once
// bm25 of the mail full-text table, for the reads that rank every match.
// FTS5's own rank looks up each matching row's length in the table's size
// table, one indexed read per row, and a common word matches tens of
// thousands of mails. `velta_bm25(emails_fts)` gives the same value to the
// last bit, but for a phrase that many rows hold it takes the lengths from
// a copy of the size table kept with the connection, read again in one pass
// whenever anything was written since.

#include <cstdint>

#include "core/result.h"
#include "storage/sqlite.h"

namespace velta::storage {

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

// Registers velta_bm25 and velta_bm25_tf once per connection (later calls
// do nothing).
Result<> db_register_fts_rank(Connection& c);

}  // namespace velta::storage
