#pragma once
// bm25 of the mail full-text table, for the reads that rank every match.
// FTS5's own rank looks up each matching row's length in the table's size
// table, one indexed read per row, and a common word matches tens of
// thousands of mails. `velta_bm25(emails_fts)` gives the same value to the
// last bit, but for a phrase that many rows hold it takes the lengths from
// a copy of the size table kept with the connection, read again in one pass
// whenever anything was written since.

#include "core/result.h"
#include "storage/sqlite.h"

namespace velta::storage {

// Registers velta_bm25 once per connection (later calls do nothing).
Result<> db_register_fts_rank(Connection& c);

}  // namespace velta::storage
