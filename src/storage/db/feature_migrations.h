#pragma once
// Migration steps of the feature tables run while the database opens:
// the kind column of mail_extras, the thread_names index table, the two
// late columns of contacts and a retired table dropped. Each is safe to run
// again.

#include "core/result.h"
#include "storage/migration_progress.h"
#include "storage/sqlite.h"

namespace velta::storage {

Result<> db_migrate_mail_extras_kind(Connection& c);
// `skip_reset`: the stored version was below 3 before this open, so the
// version step already cleared the thread ids.
Result<> db_migrate_thread_names(Connection& c, bool skip_reset, MigrationProgress& progress);
Result<> db_migrate_contacts_columns(Connection& c);
// A table an earlier build kept of how each folder's pages were chosen;
// nothing reads it now.
Result<> db_drop_folder_paging(Connection& c);

// Conversation ids were once the smallest key itself; they are now a digest
// of it. Clears every stored id not in the digest form, once per file, so
// the next threading pass names those mails again; the key index is kept.
Result<bool> db_thread_id_form_pending(Connection& c);
Result<> db_migrate_thread_id_form(Connection& c, MigrationProgress& progress);

// Model examples were once keyed by the Message-ID as the cache held it at
// the time, with or without angle brackets, so one decision could stand
// twice. Keys every example by the bare id, once per file; of the examples
// of one decision the last written is kept, where it stood in the order of
// writes. A row already under the key that the pass cannot read gives way
// to the latest readable decision.
Result<> db_migrate_example_key_form(Connection& c);

}  // namespace velta::storage
