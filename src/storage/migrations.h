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

inline constexpr std::int64_t kSchemaVersion = 5;
// What an earlier build wrote once the full-text table had its prefix
// indexes; such a file is at kSchemaVersion.
inline constexpr std::int64_t kLegacyPrefixVersion = 6;

// The definitions of the full-text table and of its bookkeeping table under
// `name`, so that a rebuild can fill a side table of the same shape.
std::string db_fts_table_sql(std::string_view name);
std::string db_search_meta_table_sql(std::string_view name);

// The column names of a table ("PRAGMA table_info").
Result<std::set<std::string>> db_column_names(Connection& c, std::string_view table);
Result<std::int64_t> db_read_user_version(Connection& c);
Result<bool> db_table_exists(Connection& c, std::string_view table);

Result<> db_migrate_accounts_columns(Connection& c);
Result<> db_migrate_cache_columns(Connection& c, MigrationProgress& progress);
Result<> db_migrate_user_version(Connection& c, MigrationProgress& progress);
Result<> db_create_search_tables(Connection& c);
Result<> db_migrate_category_senders_origin(Connection& c);
// The Message-ID of each list message sent, so a bounce can be matched to it.
Result<> db_migrate_newsletter_done_message_id(Connection& c);
Result<std::uint64_t> db_reindex_subjects(Connection& c, MigrationProgress& progress);
// One UPDATE over emails_cache per half-open rowid range of 256 rows.
Result<std::uint64_t> db_cache_rowid_range(Connection& c, std::string_view set_clause,
                                           std::string_view where_clause,
                                           MigrationProgress& progress);
// Whether emails_fts was created with its prefix indexes.
Result<bool> db_fts_has_prefix_index(Connection& c);
// Whether emails_fts exists without its prefix indexes.
Result<bool> db_fts_prefix_upgrade_pending(Connection& c);
// Gives emails_fts its prefix indexes: every indexed mail is written again
// from the cache under its rowid into a side table, one committed chunk at
// a time, and one short transaction swaps it in and drops the search rows,
// labels and vectors of mails no longer cached. Until then the old table
// answers; an upgrade cut short starts again on the next call. Nothing when
// the table has the indexes already. Runs outside any transaction.
Result<std::uint64_t> db_rebuild_fts_with_prefix(Connection& c, MigrationProgress& progress);
// Fills emails_cache.kind where it is NULL (delivery reports, automatic replies).
Result<std::uint64_t> db_fill_mail_kinds(Connection& c, MigrationProgress& progress);

}  // namespace velta::storage
