#include "storage/db/pop3_local.h"

#include <fmt/format.h>

#include <limits>

#include "core/ui_language.h"

namespace velta::storage {

namespace {

Result<Pop3UidlMap> list_uidls(Connection& c, std::string_view account_id) {
    Pop3UidlMap map;
    VELTA_TRY(c.for_each_row("SELECT uidl, uid, fetched_at FROM pop3_uidl WHERE account_id = ?1", {account_id},
                             [&](const Row& r) -> Result<> {
                                 VELTA_ASSIGN_OR_RETURN(std::string uidl, r.text(0));
                                 VELTA_ASSIGN_OR_RETURN(std::int64_t uid, r.int64(1));
                                 VELTA_ASSIGN_OR_RETURN(std::int64_t at, r.int64(2));
                                 if (uid < 0 || uid > std::numeric_limits<std::uint32_t>::max())
                                     return binding_error(fmt::format("Integral value out of range at index 1: {}", uid));
                                 map[std::move(uidl)] = {static_cast<std::uint32_t>(uid), at};
                                 return ok();
                             }));
    return map;
}

}  // namespace

Result<Pop3UidlMap> db_list_pop3_uidls(Db& db, std::string_view account_id) {
    return db.with_connection([&](Connection& c) { return list_uidls(c, account_id); });
}

Result<> db_save_pop3_uidl(Db& db, std::string_view account_id, std::string_view uidl, std::uint32_t uid,
                           std::int64_t fetched_at) {
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_TRY(c.execute("INSERT OR REPLACE INTO pop3_uidl (account_id, uidl, uid, fetched_at) VALUES (?1, ?2, ?3, ?4)",
                            {account_id, uidl, uid, fetched_at}));
        return ok();
    });
}

Result<std::uint64_t> db_delete_pop3_uidls(Db& db, std::string_view account_id,
                                           const std::unordered_set<std::string>& keep) {
    // Read and delete under one lock and one transaction: a failure part-way
    // leaves every stored UIDL in place, so no message is fetched twice.
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<std::uint64_t> {
            VELTA_ASSIGN_OR_RETURN(Pop3UidlMap stored, list_uidls(c, account_id));
            VELTA_ASSIGN_OR_RETURN(Statement del, c.prepare("DELETE FROM pop3_uidl WHERE account_id = ?1 AND uidl = ?2"));
            std::uint64_t total = 0;
            for (const auto& [uidl, _] : stored) {
                if (!keep.empty() && keep.count(uidl)) continue;
                VELTA_ASSIGN_OR_RETURN(std::uint64_t n, del.execute({account_id, uidl}));
                total += n;
            }
            return total;
        });
    });
}

Result<std::uint32_t> db_next_local_uid(Db& db, std::string_view account_id, std::string_view folder) {
    VELTA_ASSIGN_OR_RETURN(std::int64_t next, db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<std::int64_t> {
            VELTA_ASSIGN_OR_RETURN(
                std::int64_t max,
                c.query_row("SELECT MAX(m) FROM ( "
                            "SELECT COALESCE(MAX(uid), 0) AS m FROM emails_cache WHERE account_id = ?1 AND folder = ?2 "
                            "UNION ALL SELECT COALESCE(MAX(uid), 0) FROM local_messages WHERE account_id = ?1 AND folder = ?2 "
                            "UNION ALL SELECT COALESCE(MAX(uid), 0) FROM pop3_uidl WHERE account_id = ?1 AND ?2 = 'INBOX' "
                            "UNION ALL SELECT COALESCE(MAX(last_uid), 0) FROM local_uid_seq WHERE account_id = ?1 AND folder = ?2 )",
                            {account_id, folder}, col0_int64));
            std::int64_t n = max + 1;
            VELTA_TRY(c.execute("INSERT INTO local_uid_seq (account_id, folder, last_uid) VALUES (?1, ?2, ?3) "
                                "ON CONFLICT(account_id, folder) DO UPDATE SET last_uid = excluded.last_uid",
                                {account_id, folder, n}));
            return n;
        });
    }));
    if (next > std::numeric_limits<std::uint32_t>::max())
        return AppError::message(std::string(
            localized("numérotation locale épuisée", "local numbering exhausted", "lokale Nummerierung erschöpft")));
    return static_cast<std::uint32_t>(next);
}

Result<> db_put_local_message(Db& db, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                              std::span<const std::uint8_t> raw) {
    return db.with_connection([&](Connection& c) -> Result<> {
        VELTA_TRY(c.execute("INSERT OR REPLACE INTO local_messages (account_id, folder, uid, raw) VALUES (?1, ?2, ?3, ?4)",
                            {account_id, folder, uid, raw}));
        return ok();
    });
}

Result<std::optional<Bytes>> db_get_local_message(Db& db, std::string_view account_id, std::string_view folder,
                                                  std::uint32_t uid) {
    return db.with_connection([&](Connection& c) {
        return c.query_opt("SELECT raw FROM local_messages WHERE account_id = ?1 AND folder = ?2 AND uid = ?3",
                           {account_id, folder, uid}, [](const Row& r) { return r.blob(0); });
    });
}

}  // namespace velta::storage
