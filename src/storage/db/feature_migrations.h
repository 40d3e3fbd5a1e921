#pragma once
// Migration steps of the feature tables run while the database opens:
// the kind column of mail_extras, the thread_names index table, and the two
// late columns of contacts. Each is safe to run again.

#include "core/result.h"
#include "storage/migration_progress.h"
#include "storage/sqlite.h"

namespace velta::storage {

Result<> db_migrate_mail_extras_kind(Connection& c);
// `skip_reset`: the stored version was below 3 before this open, so the
// version step already cleared the thread ids.
Result<> db_migrate_thread_names(Connection& c, bool skip_reset, MigrationProgress& progress);
Result<> db_migrate_contacts_columns(Connection& c);

}  // namespace velta::storage
