/*
 * Answers which search rows belong to an account, a folder or both, and keeps the last answer on
 * the SQLite connection itself. A call first reads three change counters; if they and the scope
 * asked for match the held ones, the held set is returned, otherwise it is read again and replaces
 * the old. One scope is held at a time, so switching between two reads each anew.
 */
#include "storage/search_scope.h"

#include <algorithm>
#include <new>

namespace velta::storage {

namespace {

constexpr const char* kScopeClientData = "velta_search_scope";

// The last scope read, and the counters that tell whether the file changed.
struct HeldScope {
    std::optional<std::string> account, folder;
    // No counter has been read at -1; the empty scope pointer is what forces the first read.
    sqlite3_int64 changes = -1, data_version = -1, schema_version = -1;
    std::shared_ptr<const SearchScope> scope;
};

Result<sqlite3_int64> pragma_counter(Connection& c, const char* sql) {
    VELTA_ASSIGN_OR_RETURN(Statement st, c.prepare(sql));
    VELTA_ASSIGN_OR_RETURN(bool has, st.step());
    return has ? sqlite3_column_int64(st.raw(), 0) : sqlite3_int64{-1};
}

// The text is numbered for the parameters present: a folder alone is ?1, but ?2 beside an account.
// read_scope must bind in the same order.
std::string scope_where(const std::optional<std::string>& account, const std::optional<std::string>& folder) {
    if (account && folder) return "c.account_id = ?1 AND c.folder = ?2";
    if (account) return "c.account_id = ?1";
    return "c.folder = ?1";
}

Result<SearchScope> read_scope(Connection& c, const std::optional<std::string>& account,
                               const std::optional<std::string>& folder) {
    const std::string where = scope_where(account, folder);
    std::vector<SqlParam> params;
    if (account) params.emplace_back(*account);
    if (folder) params.emplace_back(*folder);
    SearchScope scope;
    VELTA_ASSIGN_OR_RETURN(Statement count, c.prepare("SELECT COUNT(*) FROM emails_cache c WHERE " + where));
    VELTA_TRY(count.bind(params));
    VELTA_ASSIGN_OR_RETURN(bool has_count, count.step());
    scope.mails = has_count ? sqlite3_column_int64(count.raw(), 0) : 0;
    // Above the limit only the count is filled and contains() is false for all rowids, so a caller
    // must ask held() before trusting the bitmap.
    if (scope.mails == 0 || !scope.held()) return scope;
    std::vector<std::int64_t> ids;
    ids.reserve(static_cast<std::size_t>(scope.mails));
    VELTA_ASSIGN_OR_RETURN(Statement st, c.prepare("SELECT m.rowid FROM emails_cache c JOIN emails_search_meta m ON "
                                                   "m.cache_id = c.id WHERE " + where));
    VELTA_TRY(st.bind(params));
    for (;;) {
        VELTA_ASSIGN_OR_RETURN(bool has, st.step());
        if (!has) break;
        ids.push_back(sqlite3_column_int64(st.raw(), 0));
    }
    // Mails may be cached with no search row yet; the bitmap then stays empty, and min_element
    // below would have nothing to point at.
    if (ids.empty()) return scope;
    const auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
    scope.base = *lo;
    // The bitmap spans lowest to highest rowid, so its size follows their spread: 40, 43 and 41
    // give base 40 and four bits, with 0, 1 and 3 set.
    scope.bits.assign(static_cast<std::size_t>(*hi - *lo) + 1, false);
    for (std::int64_t id : ids) scope.bits[static_cast<std::size_t>(id - *lo)] = true;
    return scope;
}

}  // namespace

Result<std::shared_ptr<const SearchScope>> db_search_scope(Connection& c, const std::optional<std::string>& account,
                                                           const std::optional<std::string>& folder) {
    auto* held = static_cast<HeldScope*>(sqlite3_get_clientdata(c.raw(), kScopeClientData));
    if (!held) {
        // On failure the connection deletes the holder itself.
        const int rc = sqlite3_set_clientdata(c.raw(), kScopeClientData, new (std::nothrow) HeldScope,
                                              [](void* p) { delete static_cast<HeldScope*>(p); });
        if (rc != SQLITE_OK) return sqlite_error(c.raw(), rc);
        held = static_cast<HeldScope*>(sqlite3_get_clientdata(c.raw(), kScopeClientData));
    }
    // This connection's writes, another connection's, a table swapped in.
    const sqlite3_int64 changes = sqlite3_total_changes64(c.raw());
    VELTA_ASSIGN_OR_RETURN(sqlite3_int64 data_version, pragma_counter(c, "PRAGMA data_version"));
    VELTA_ASSIGN_OR_RETURN(sqlite3_int64 schema_version, pragma_counter(c, "PRAGMA schema_version"));
    if (held && held->scope && held->account == account && held->folder == folder && held->changes == changes &&
        held->data_version == data_version && held->schema_version == schema_version)
        return held->scope;
    // The counters were taken before this read, so a write landing in between leaves the older
    // values held and the next call reads again.
    VELTA_ASSIGN_OR_RETURN(SearchScope read, read_scope(c, account, folder));
    auto scope = std::make_shared<const SearchScope>(std::move(read));
    // Without a holder the scope is still answered, just not kept. A scope handed out earlier
    // survives the replacement through its shared pointer.
    if (held) *held = HeldScope{account, folder, changes, data_version, schema_version, scope};
    return scope;
}

}  // namespace velta::storage
