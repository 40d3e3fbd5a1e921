#pragma once
// POP3 identifiers already downloaded, the raw bytes of local messages and
// the per-folder sequence of local UIDs (a UID is never handed out twice).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <span>
#include <utility>
#include <vector>

#include "core/result.h"
#include "storage/db.h"

namespace velta::storage {

// UIDL → (local UID, fetched_at).
using Pop3UidlMap = std::unordered_map<std::string, std::pair<std::uint32_t, std::int64_t>>;

Result<Pop3UidlMap> db_list_pop3_uidls(Db& db, std::string_view account_id);
Result<> db_save_pop3_uidl(Db& db, std::string_view account_id, std::string_view uidl, std::uint32_t uid,
                           std::int64_t fetched_at);
// Forgets every UIDL of the account not in `keep` (all of them when `keep`
// is empty), in one transaction; answers the number forgotten.
Result<std::uint64_t> db_delete_pop3_uidls(Db& db, std::string_view account_id,
                                           const std::unordered_set<std::string>& keep);
// One downloaded message: the folder's next UID, its raw bytes and its
// unique id, in one transaction, so a failure between them can never import
// it again under another UID. Answers the UID.
Result<std::uint32_t> db_put_pop3_download(Db& db, std::string_view account_id, std::string_view folder,
                                           std::string_view uidl, std::span<const std::uint8_t> raw,
                                           std::int64_t fetched_at);
// Several downloads as db_put_pop3_download stores one, in one commit, each
// with its cache rows: `rows`, given the message's index and UID, writes
// them under a savepoint. When the rows fail only they are undone: the
// message and its unique id are kept (db_pop3_downloads_without_row finds
// it later) and the batch ends with it. When the message itself cannot be
// stored it is undone and the batch ends before it. An error: nothing was
// stored.
struct Pop3DownloadItem {
    std::string_view uidl;
    std::span<const std::uint8_t> raw;
};
struct Pop3Download {
    std::uint32_t uid = 0;
    std::optional<AppError> rows_failed;
};
struct Pop3Downloads {
    std::vector<Pop3Download> stored;
    std::optional<AppError> stopped;  // why the next message was not stored
};
Result<Pop3Downloads> db_put_pop3_downloads(Db& db, std::string_view account_id, std::string_view folder,
                                            const std::vector<Pop3DownloadItem>& items, std::int64_t fetched_at,
                                            const std::function<Result<>(Connection&, std::size_t, std::uint32_t)>& rows);
// Recorded downloads whose raw bytes are kept but whose cache row is missing
// (an import cut short after its transaction), to be finished.
Result<std::vector<std::uint32_t>> db_pop3_downloads_without_row(Db& db, std::string_view account_id,
                                                                 std::string_view folder);
Result<std::uint32_t> db_next_local_uid(Db& db, std::string_view account_id, std::string_view folder);
Result<> db_put_local_message(Db& db, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                              std::span<const std::uint8_t> raw);
Result<std::optional<Bytes>> db_get_local_message(Db& db, std::string_view account_id, std::string_view folder,
                                                  std::uint32_t uid);

}  // namespace velta::storage
