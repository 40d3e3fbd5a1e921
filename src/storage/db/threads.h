#pragma once
// Conversation ids of cached mails: the key index (thread_names), the
// incremental and full threading passes, Gmail ids, conversation sizes and
// the union count behind the unread-conversation counts.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/side_job.h"
#include "conversations/threads.h"
#include "storage/db.h"

namespace velta::storage {

using mail::ThreadRow;

// The select list of every threading query, in ThreadRow order.
inline constexpr std::string_view kThreadRowColumns =
    "id, message_id, in_reply_to, thread_refs, gm_thrid, subject, received_at, thread_id";
inline constexpr std::size_t kIncrementalLimit = 5000;
inline constexpr std::size_t kFullPassChunk = 2000;

// SHA-256 of the account id, one 0x00 and the key (all bytes counted); the
// first 8 bytes little-endian.
std::int64_t thread_name_hash(std::string_view account_id, std::string_view key);
Result<ThreadRow> thread_row_from_row(const Row& r);
// Replaces one mail's index rows; runs inside the caller's transaction.
Result<> index_thread_names(Connection& c, std::string_view account_id, const ThreadRow& row);
// Writes the conversation ids that changed; answers how many.
Result<std::uint64_t> db_set_thread_id(Connection& c, const std::vector<ThreadRow>& rows);

// 0 at once when another pass runs. `beside` takes the full pass's work
// without the database in parts (the blocking pool); without it the calling
// thread does it all.
Result<std::uint64_t> db_assign_threads_incremental(Db& db, std::string_view account_id, const RunBeside& beside = {});
// Called with the threading lock held and the connection free.
Result<std::uint64_t> db_assign_threads_full(Db& db, std::string_view account_id, const RunBeside& beside = {});

struct GmailIds {
    std::uint32_t uid = 0;
    std::uint64_t msgid = 0;
    std::uint64_t thrid = 0;
};
Result<std::uint64_t> db_set_gmail_ids(Db& db, std::string_view account_id, std::string_view folder,
                                       const std::vector<GmailIds>& items);
// UID -> (conversation id, distinct ordinary messages of it in the account).
using ThreadSizes = std::map<std::uint32_t, std::pair<std::string, std::uint32_t>>;
Result<ThreadSizes> db_thread_sizes(Db& db, std::string_view account_id, std::string_view folder,
                                    const std::vector<std::uint32_t>& uids);

// Adds the root of every given node to `roots` (path halving).
void thread_union_roots(std::set<std::size_t>& roots, const std::vector<std::size_t>& nodes,
                        std::vector<std::size_t>& parent);
// Entries minus distinct conversations among them. `records`: per uncached
// message, its keys and the conversation ids found for them.
std::uint32_t merged_entry_count(const std::vector<std::string>& thread_ids,
                                 const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>& records);

}  // namespace velta::storage
