/*
 * Keeps one flag per account and folder in folder_paging, telling whether the folder's pages were
 * last picked by date. The migration has to create the table before the getter or the setter runs.
 */
#include "storage/db/folder_paging.h"

#include "storage/row_helpers.h"

namespace velta::storage {

Result<> db_migrate_folder_paging(Connection& c) {
    return c.execute_batch(
        "CREATE TABLE IF NOT EXISTS folder_paging ("
        " account_id TEXT NOT NULL,"
        " folder TEXT NOT NULL,"
        " by_date INTEGER NOT NULL,"
        " PRIMARY KEY (account_id, folder)"
        ") WITHOUT ROWID;");
}

Result<bool> db_folder_paged_by_date(Db& db, std::string_view account_id, std::string_view folder) {
    return db.with_connection([&](Connection& c) -> Result<bool> {
        VELTA_ASSIGN_OR_RETURN(auto v, c.query_opt("SELECT by_date FROM folder_paging WHERE account_id = ?1 "
                                                   "AND folder = ?2",
                                                   {account_id, folder}, col0_int64));
        // A missing row counts as 0, so it gives the same false as a stored 0. A failed query has
        // already returned its error above.
        return v.value_or(0) != 0;
    });
}

Result<> db_set_folder_paged_by_date(Db& db, std::string_view account_id, std::string_view folder, bool by_date) {
    return db.with_connection([&](Connection& c) -> Result<> {
        // The primary key sends a second write for a folder into the conflict branch, so the row
        // is overwritten and not doubled.
        VELTA_TRY(c.execute("INSERT INTO folder_paging (account_id, folder, by_date) VALUES (?1, ?2, ?3) "
                         "ON CONFLICT(account_id, folder) DO UPDATE SET by_date = excluded.by_date",
                         {account_id, folder, static_cast<std::int64_t>(by_date ? 1 : 0)}));
        return ok();
    });
}

}  // namespace velta::storage
