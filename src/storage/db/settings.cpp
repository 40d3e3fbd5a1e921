#include "storage/db/settings.h"

namespace velta::storage {

Result<std::optional<std::string>> db_get_setting(Db& db, std::string_view key) {
    return db.with_connection([&](Connection& c) {
        return c.query_opt("SELECT value FROM vltr_settings WHERE key = ?1", {key}, col0_text);
    });
}

Result<std::uint64_t> db_set_setting(Db& db, std::string_view key, std::string_view value) {
    return db.with_connection([&](Connection& c) {
        return c.execute("INSERT OR REPLACE INTO vltr_settings (key, value) VALUES (?1, ?2)", {key, value});
    });
}

Result<> db_set_settings(Db& db, const std::vector<std::pair<std::string, std::string>>& pairs) {
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<> {
            VELTA_ASSIGN_OR_RETURN(
                Statement st, c.prepare("INSERT INTO vltr_settings (key, value) VALUES (?1, ?2) "
                                        "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
            for (const auto& [k, v] : pairs) VELTA_TRY(st.execute({k, v}));
            return ok();
        });
    });
}

}  // namespace velta::storage
