#pragma once
// Steps that bring a file written by an earlier version up to the current
// layout. Each looks at what the file has first, so every step is safe to
// repeat and a current file passes through unchanged.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/result.h"
#include "storage/migration_progress.h"
#include "storage/sqlite.h"

namespace velta::storage {

inline constexpr std::int64_t kSchemaVersion = 6;

// The column names of a table ("PRAGMA table_info").
Result<std::set<std::string>> db_column_names(Connection& c, std::string_view table);
Result<std::int64_t> db_read_user_version(Connection& c);
Result<bool> db_table_exists(Connection& c, std::string_view table);

Result<> db_migrate_accounts_columns(Connection& c);
Result<> db_migrate_cache_columns(Connection& c, MigrationProgress& progress);
Result<> db_migrate_user_version(Connection& c, MigrationProgress& progress);
Result<> db_create_search_tables(Connection& c);
Result<> db_migrate_category_senders_origin(Connection& c);
Result<std::uint64_t> db_reindex_subjects(Connection& c, MigrationProgress& progress);
// One UPDATE over emails_cache per half-open rowid range of 256 rows.
Result<std::uint64_t> db_cache_rowid_range(Connection& c, std::string_view set_clause,
                                           std::string_view where_clause,
                                           MigrationProgress& progress);
// Whether emails_fts was created with its prefix indexes.
Result<bool> db_fts_has_prefix_index(Connection& c);
// Recreates emails_fts with its prefix indexes and writes every indexed
// mail back from the cache under its rowid, in chunks; drops the search
// rows, labels and vectors of mails no longer cached. Nothing when the
// table has the indexes already. Runs inside the caller's transaction.
Result<std::uint64_t> db_rebuild_fts_with_prefix(Connection& c, MigrationProgress& progress);
// Fills emails_cache.kind where it is NULL (delivery reports, automatic replies).
Result<std::uint64_t> db_fill_mail_kinds(Connection& c, MigrationProgress& progress);

}  // namespace velta::storage
