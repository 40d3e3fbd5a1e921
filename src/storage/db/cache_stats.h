#pragma once
// How much the local cache holds and how large the database is on disk,
// and the emptying of the mail cache that spares the mail of POP3 accounts
// (whose only copy lives here).

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "json/record.h"
#include "storage/db.h"

namespace velta::storage {

struct CacheStats {
    std::int64_t emails = 0;
    std::int64_t bodies = 0;
    std::int64_t images = 0;
    std::int64_t image_bytes = 0;
    std::uint64_t total_bytes = 0;  // database file with its -wal and -shm files

    bool operator==(const CacheStats&) const = default;
};

Result<CacheStats> db_cache_stats(Db& db);
// (cached mails, cached bodies) of one account.
Result<std::pair<std::int64_t, std::int64_t>> db_cache_body_counts(Db& db, std::string_view account_id);
// Removes every cached mail of IMAP accounts with its search rows, labels and
// semantic vector, in one transaction, and every cached folder list.
Result<> db_clear_mail_cache(Db& db);

}  // namespace velta::storage

template <>
struct velta::json::Record<velta::storage::CacheStats> {
    using S = velta::storage::CacheStats;
    static constexpr std::string_view name = "CacheStats";
    static constexpr auto fields = std::tuple{
        json::required("emails", &S::emails),
        json::required("bodies", &S::bodies),
        json::required("images", &S::images),
        json::required("imageBytes", &S::image_bytes),
        json::required("totalBytes", &S::total_bytes),
    };
};
