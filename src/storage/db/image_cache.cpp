/*
 * Runs the SQL behind three stores: image_cache, avatar_cache and img_tokens. Storing an image
 * does not enforce the budget; that takes a separate trim, whose byte limit can be computed from
 * MiB first. An avatar row may hold no picture, which is an answer in itself and differs from
 * having no row. Tokens are added in batches for a week and taken out one at a time.
 */
#include "storage/db/image_cache.h"

#include <limits>

namespace velta::storage {

std::optional<CachedImage> db_get_cached_image(Db& db, std::string_view url_hash) {
    auto r = db.with_connection([&](Connection& c) {
        return c.query_opt("SELECT mime, bytes FROM image_cache WHERE url_hash = ?1", {url_hash},
                           [](const Row& row) -> Result<CachedImage> {
                               CachedImage img;
                               VELTA_ASSIGN_OR_RETURN(img.mime, row.text(0));
                               VELTA_ASSIGN_OR_RETURN(img.bytes, row.blob(1));
                               return img;
                           });
    });
    // A failed query or an unreadable column ends here as well, so the caller cannot tell it from
    // a missing row.
    if (!r.ok()) return std::nullopt;
    return std::move(*r);
}

Result<> db_put_cached_image(Db& db, std::string_view url_hash, std::string_view url, std::string_view mime,
                             std::span<const std::uint8_t> bytes, std::int64_t fetched_at_ms) {
    return db.with_connection([&](Connection& c) -> Result<> {
        // The byte count is stored beside the blob because trimming and the totals add up this
        // column and do not measure the blobs.
        VELTA_TRY(c.execute("INSERT OR REPLACE INTO image_cache (url_hash, url, mime, bytes, size, fetched_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                            {url_hash, url, mime, bytes, static_cast<std::int64_t>(bytes.size()), fetched_at_ms}));
        return ok();
    });
}

std::int64_t image_budget_bytes(std::int64_t mib) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // The limit is 8796093022207 MiB, which is 2^43 - 1 and still fits after the multiplication.
    // One more would give 2^63, a signed overflow, so the test has to come before multiplying.
    if (mib > (kMax >> 20)) return kMax;
    // The lower bound is exactly -2^43, whose product is the smallest 64-bit value. Negative
    // budgets stay negative, and trimming treats those as no limit.
    if (mib < (kMin >> 20)) return kMin;
    return mib * (std::int64_t{1} << 20);
}

Result<std::int64_t> db_trim_image_cache(Db& db, std::int64_t budget_bytes) {
    return db.with_connection([&](Connection& c) -> Result<std::int64_t> {
        // A budget of zero or less deletes nothing. Otherwise sizes are summed from the newest on:
        // 40, 70 and 10 with a budget of 100 run to 40, 110 and 120, so the last two go, although
        // the 10 alone would still fit. Ordering by url_hash as well gives images of equal time
        // separate running sums; without it they would share one and stay or go together.
        if (budget_bytes > 0)
            VELTA_TRY(c.execute("DELETE FROM image_cache WHERE url_hash IN ( SELECT url_hash FROM ( SELECT url_hash, "
                                "SUM(size) OVER (ORDER BY fetched_at DESC, url_hash) AS running FROM image_cache ) "
                                "WHERE running > ?1 )",
                                {budget_bytes}));
        // SUM over an empty table is NULL, which COALESCE turns into 0 for the integer read.
        return c.query_row("SELECT COALESCE(SUM(size), 0) FROM image_cache", {}, col0_int64);
    });
}

Result<std::pair<std::int64_t, std::int64_t>> db_image_cache_totals(Db& db) {
    return db.with_connection([](Connection& c) {
        return c.query_row("SELECT COUNT(*), COALESCE(SUM(size), 0) FROM image_cache", {},
                           [](const Row& r) -> Result<std::pair<std::int64_t, std::int64_t>> {
                               VELTA_ASSIGN_OR_RETURN(std::int64_t n, r.int64(0));
                               VELTA_ASSIGN_OR_RETURN(std::int64_t bytes, r.int64(1));
                               return std::pair{n, bytes};
                           });
    });
}

Result<std::int64_t> db_image_cache_size(Db& db) {
    return db.with_connection(
        [](Connection& c) { return c.query_row("SELECT COALESCE(SUM(size), 0) FROM image_cache", {}, col0_int64); });
}

Result<std::int64_t> db_clear_image_caches(Db& db) {
    return db.with_connection([](Connection& c) -> Result<std::int64_t> {
        VELTA_TRY(c.execute("DELETE FROM image_cache"));
        VELTA_TRY(c.execute("DELETE FROM avatar_cache"));
        return std::int64_t{0};
    });
}

Result<std::optional<CachedAvatar>> db_get_avatar(Db& db, std::string_view email) {
    return db.with_connection([&](Connection& c) {
        return c.query_opt("SELECT mime, bytes, fetched_at FROM avatar_cache WHERE email = ?1", {email},
                           [](const Row& r) -> Result<CachedAvatar> {
                               CachedAvatar a;
                               VELTA_ASSIGN_OR_RETURN(a.mime, r.opt_text(0));
                               // NULL bytes leave the optional empty, so the caller gets a
                               // CachedAvatar without a picture. An address with no row gives an
                               // empty outer optional instead.
                               if (!r.is_null(1)) {
                                   VELTA_ASSIGN_OR_RETURN(Bytes b, r.blob(1));
                                   a.bytes = std::move(b);
                               }
                               VELTA_ASSIGN_OR_RETURN(a.fetched_at, r.int64(2));
                               return a;
                           });
    });
}

Result<> db_put_avatar(Db& db, std::string_view email, const AvatarEntry& entry, std::int64_t fetched_at) {
    return db.with_connection([&](Connection& c) -> Result<> {
        // Without an entry both mime and bytes are bound as NULL, yet the row is still written
        // with its time, so a known absence has an age too.
        const SqlParam mime = entry ? SqlParam(entry->mime) : SqlParam(nullptr);
        const SqlParam bytes = entry ? SqlParam(entry->bytes) : SqlParam(nullptr);
        VELTA_TRY(c.execute("INSERT OR REPLACE INTO avatar_cache (email, mime, bytes, fetched_at) VALUES (?1, ?2, ?3, ?4)",
                            {email, mime, bytes, fetched_at}));
        return ok();
    });
}

Result<> db_add_image_token(Db& db, std::int64_t week_start, const std::vector<std::string>& tokens) {
    if (tokens.empty()) return ok();
    return db.with_connection([&](Connection& c) -> Result<> {
        // Prepared once and executed for each token. OR IGNORE skips a token that would break a
        // uniqueness constraint, and the rest of the batch goes on.
        VELTA_ASSIGN_OR_RETURN(Statement st,
                               c.prepare("INSERT OR IGNORE INTO img_tokens (token, week_start) VALUES (?1, ?2)"));
        for (const std::string& t : tokens) VELTA_TRY(st.execute({t, week_start}));
        return ok();
    });
}

Result<std::optional<std::string>> db_take_image_token(Db& db, std::int64_t week_start) {
    return db.with_connection([&](Connection& c) -> Result<std::optional<std::string>> {
        VELTA_ASSIGN_OR_RETURN(auto token, c.query_opt("SELECT token FROM img_tokens WHERE week_start = ?1 LIMIT 1",
                                                       {week_start}, col0_text));
        if (!token) return token;
        // The token is returned only after this delete has succeeded; if it fails, the caller gets
        // the error and no token.
        VELTA_TRY(c.execute("DELETE FROM img_tokens WHERE token = ?1", {*token}));
        return token;
    });
}

Result<std::int64_t> db_count_image_tokens(Db& db, std::int64_t week_start) {
    return db.with_connection([&](Connection& c) {
        return c.query_row("SELECT COUNT(*) FROM img_tokens WHERE week_start = ?1", {week_start}, col0_int64);
    });
}

Result<> db_delete_old_image_tokens(Db& db, std::int64_t current_week_start) {
    return db.with_connection([&](Connection& c) -> Result<> {
        // The test is "not equal", so tokens of a later week go as well as those of earlier ones.
        VELTA_TRY(c.execute("DELETE FROM img_tokens WHERE week_start <> ?1", {current_week_start}));
        return ok();
    });
}

}  // namespace velta::storage
