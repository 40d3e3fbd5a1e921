/*
 * Remembers one UIDVALIDITY per account and folder and empties the folder's stored data when a
 * different value arrives. The check reads the known value, deletes and records the new one inside
 * a single transaction. The rowids of the deleted search entries are collected on the way and
 * erased from the Db's vector index only after that transaction has succeeded.
 */
#include "storage/db/folder_validity.h"

#include <vector>

#include "storage/row_helpers.h"

namespace velta::storage {

namespace {

// Fixes ?1 as the account and ?2 as the folder, so a statement that embeds it must bind the two in
// that order.
constexpr std::string_view kFolderMails = "(SELECT id FROM emails_cache WHERE account_id = ?1 AND folder = ?2)";

Result<std::optional<std::uint64_t>> stored_validity(Connection& c, std::string_view account_id,
                                                     std::string_view folder) {
    VELTA_ASSIGN_OR_RETURN(auto v, c.query_opt("SELECT uidvalidity FROM folder_uidvalidity WHERE account_id = ?1 "
                                               "AND folder = ?2",
                                               {account_id, folder}, col0_int64));
    // Empty means never recorded, which the check must tell apart from a recorded 0.
    if (!v) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*v));
}

// The order of the deletes matters. Search rows are found through emails_search_meta, and that
// table through emails_cache, so the rowids are read first, then the two search tables go, then
// the meta rows, and emails_cache only in the last loop. Emptying it sooner would leave the
// subqueries nothing to match. The caller supplies the transaction.
Result<> forget_folder(Connection& c, std::string_view account_id, std::string_view folder,
                       std::vector<std::int64_t>& search_rowids) {
    const std::string meta = std::string("SELECT rowid FROM emails_search_meta WHERE cache_id IN ") +
                             std::string(kFolderMails);
    VELTA_TRY(c.for_each_row(meta, {account_id, folder}, [&](const Row& r) -> Result<> {
        VELTA_ASSIGN_OR_RETURN(std::int64_t id, r.int64(0));
        search_rowids.push_back(id);
        return ok();
    }));
    for (std::string_view table : {"emails_fts", "emails_vec"})
        VELTA_TRY(c.execute(std::string("DELETE FROM ") + std::string(table) + " WHERE rowid IN (" + meta + ")",
                            {account_id, folder}));
    VELTA_TRY(c.execute("DELETE FROM emails_search_meta WHERE cache_id IN " + std::string(kFolderMails),
                        {account_id, folder}));
    // Labels and vectors outlive a cleared cache under the mail's id, so they
    // are found by the id's form, "account:folder:uid", not by a cached row.
    const std::string prefix = std::string(account_id) + ":" + std::string(folder) + ":";
    // For the prefix "a1:INBOX:" the id "a1:INBOX:42" goes, while "a1:INBOX:Work:7" stays because
    // "Work:7" is not all digits. The length test spares an id equal to the prefix, whose empty
    // rest would pass the GLOB. Comparing with substr keeps % and _ in folder names literal, which
    // LIKE would not.
    for (std::string_view table : {"email_labels", "email_sem"})
        VELTA_TRY(c.execute(std::string("DELETE FROM ") + std::string(table) +
                                " WHERE substr(cache_id, 1, length(?1)) = ?1 AND length(cache_id) > length(?1) "
                                "AND substr(cache_id, length(?1) + 1) NOT GLOB '*[^0-9]*'",
                            {prefix}));
    for (std::string_view table : {"emails_cache", "local_messages", "mail_extras"})
        VELTA_TRY(c.execute(std::string("DELETE FROM ") + std::string(table) +
                                " WHERE account_id = ?1 AND folder = ?2",
                            {account_id, folder}));
    return ok();
}

}  // namespace

Result<> db_migrate_folder_validity(Connection& c) {
    return c.execute_batch(
        "CREATE TABLE IF NOT EXISTS folder_uidvalidity ("
        " account_id TEXT NOT NULL,"
        " folder TEXT NOT NULL,"
        " uidvalidity INTEGER NOT NULL,"
        " PRIMARY KEY (account_id, folder)"
        ") WITHOUT ROWID;");
}

Result<std::optional<std::uint64_t>> db_get_folder_uidvalidity(Db& db, std::string_view account_id,
                                                               std::string_view folder) {
    return db.with_connection([&](Connection& c) { return stored_validity(c, account_id, folder); });
}

Result<bool> db_check_folder_uidvalidity(Db& db, std::string_view account_id, std::string_view folder,
                                         std::uint64_t uidvalidity) {
    return db.with_connection([&](Connection& c) -> Result<bool> {
        std::vector<std::int64_t> search_rowids;
        bool reset = false;
        VELTA_TRY(with_transaction(c, [&]() -> Result<> {
            VELTA_ASSIGN_OR_RETURN(auto known, stored_validity(c, account_id, folder));
            if (known && *known == uidvalidity) return ok();
            // With 100 recorded and 200 announced, the folder is emptied, 200 is stored and the
            // answer is true; a second call with 200 ends at the line above with false.
            if (known) {
                VELTA_TRY(forget_folder(c, account_id, folder, search_rowids));
                reset = true;
            }
            VELTA_TRY(c.execute(
                "INSERT INTO folder_uidvalidity (account_id, folder, uidvalidity) VALUES (?1, ?2, ?3) "
                "ON CONFLICT(account_id, folder) DO UPDATE SET uidvalidity = excluded.uidvalidity",
                {account_id, folder, static_cast<std::int64_t>(uidvalidity)}));
            return ok();
        }));
        // A failed transaction has returned before this point, so the index keeps its entries when
        // the tables were not changed.
        for (std::int64_t id : search_rowids) db.vector_index().erase(id);
        return reset;
    });
}

}  // namespace velta::storage
