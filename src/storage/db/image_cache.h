#pragma once
// Remote images by URL hash (bounded by a byte budget that keeps the
// newest), correspondents' avatars (a picture, or the knowledge that none
// exists), and the anonymous image-proxy tokens of the issuing week.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "storage/db.h"
#include "storage/sqlite.h"

namespace velta::storage {

struct CachedImage {
    std::string mime;
    Bytes bytes;
};

struct CachedAvatar {
    std::optional<std::string> mime;
    std::optional<Bytes> bytes;  // none: the service has no picture
    std::int64_t fetched_at = 0;
};

// What to store for an address: a picture, or none known (nullopt).
using AvatarEntry = std::optional<CachedImage>;

// A miss for every failure on the way: a broken entry is fetched again.
std::optional<CachedImage> db_get_cached_image(Db& db, std::string_view url_hash);
Result<> db_put_cached_image(Db& db, std::string_view url_hash, std::string_view url, std::string_view mime,
                             std::span<const std::uint8_t> bytes, std::int64_t fetched_at_ms);
// A budget of `mib` MiB in bytes, saturated at the signed 64-bit range, so
// that a huge budget keeps everything instead of wrapping.
std::int64_t image_budget_bytes(std::int64_t mib);
// Keeps the longest run of newest images within the budget; answers the size left.
Result<std::int64_t> db_trim_image_cache(Db& db, std::int64_t budget_bytes);
Result<std::pair<std::int64_t, std::int64_t>> db_image_cache_totals(Db& db);  // (count, bytes)
Result<std::int64_t> db_image_cache_size(Db& db);
// Empties the image and avatar caches; answers the new image cache size (0).
Result<std::int64_t> db_clear_image_caches(Db& db);

Result<std::optional<CachedAvatar>> db_get_avatar(Db& db, std::string_view email);
Result<> db_put_avatar(Db& db, std::string_view email, const AvatarEntry& entry, std::int64_t fetched_at);

Result<> db_add_image_token(Db& db, std::int64_t week_start, const std::vector<std::string>& tokens);
// One token of the week, removed before it is handed out.
Result<std::optional<std::string>> db_take_image_token(Db& db, std::int64_t week_start);
Result<std::int64_t> db_count_image_tokens(Db& db, std::int64_t week_start);
Result<> db_delete_old_image_tokens(Db& db, std::int64_t current_week_start);

}  // namespace velta::storage
