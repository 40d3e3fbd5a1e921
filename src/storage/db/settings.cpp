/*
 * Reads and writes text values in vltr_settings through a connection lent by Db. A single read or
 * write is one statement with no transaction of its own, while the two functions that take several
 * pairs run store_pairs inside with_transaction. The read-change-write path also does its reads in
 * that transaction.
 */
#include "storage/db/settings.h"

namespace velta::storage {

Result<std::optional<std::string>> db_get_setting(Db& db, std::string_view key) {
    return db.with_connection([&](Connection& c) {
        return c.query_opt("SELECT value FROM vltr_settings WHERE key = ?1", {key}, col0_text);
    });
}

Result<std::uint64_t> db_set_setting(Db& db, std::string_view key, std::string_view value) {
    return db.with_connection([&](Connection& c) { return db_set_setting(c, key, value); });
}

Result<std::uint64_t> db_set_setting(Connection& c, std::string_view key, std::string_view value) {
    return c.execute("INSERT OR REPLACE INTO vltr_settings (key, value) VALUES (?1, ?2)", {key, value});
}

namespace {

// Needs the caller's transaction, because the pairs are stored by separate runs of one prepared
// statement. When a key occurs twice, the later value wins.
Result<> store_pairs(Connection& c, const SettingPairs& pairs) {
    VELTA_ASSIGN_OR_RETURN(Statement st, c.prepare("INSERT INTO vltr_settings (key, value) VALUES (?1, ?2) "
                                                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    for (const auto& [k, v] : pairs) VELTA_TRY(st.execute({k, v}));
    return ok();
}

}  // namespace

Result<> db_set_settings(Db& db, const std::vector<std::pair<std::string, std::string>>& pairs) {
    return db.with_connection([&](Connection& c) { return with_transaction(c, [&] { return store_pairs(c, pairs); }); });
}

Result<> db_update_settings(Db& db, const std::vector<std::string_view>& keys,
                            const std::function<Result<SettingPairs>(const std::vector<std::optional<std::string>>&)>& change) {
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<> {
            std::vector<std::optional<std::string>> values;
            values.reserve(keys.size());
            for (std::string_view key : keys) {
                VELTA_ASSIGN_OR_RETURN(auto v, c.query_opt("SELECT value FROM vltr_settings WHERE key = ?1", {key},
                                                           col0_text));
                values.push_back(std::move(v));
            }
            // An error from change returns here, before the first write. A key that was read but
            // is not among the answered pairs keeps its stored value.
            VELTA_ASSIGN_OR_RETURN(SettingPairs pairs, change(values));
            return store_pairs(c, pairs);
        });
    });
}

}  // namespace velta::storage
