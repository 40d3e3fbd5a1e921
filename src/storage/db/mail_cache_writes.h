#pragma once
// Every write of the mail cache: a fully read message with its search entry
// and extras, a server listing's summary, single flags, deletion with
// everything keyed by the mail, and an account's folder list.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "records/folder.h"
#include "records/message.h"
#include "storage/db.h"
#include "categories/category_rules.h"
#include "storage/db/smime.h"

namespace velta::storage {

Result<> db_upsert_cached_email(Db& db, std::string_view account_id, std::string_view folder,
                                const EmailDetail& mail);
// How much one hold of the connection writes before it commits: the row that
// reaches `max_rows`, `max_bytes` of text or `max_work` of time closes it (a
// hold writes at least one row). `between` runs between two holds, off the
// lock; without one the waiting threads are let in.
struct WriteHold {
    std::size_t max_rows = 200;
    std::size_t max_bytes = 512 * 1024;
    std::chrono::microseconds max_work = std::chrono::milliseconds(30);
    std::function<void()> between;
};
// Messages without a signer to keep, in order, each hold one transaction
// with their extras; the threads waiting for the connection get it between
// holds. The first failure ends it (the earlier holds stay stored).
Result<> db_store_cached_emails(Db& db, std::string_view account_id, std::string_view folder,
                                const std::vector<EmailDetail>& mails, const WriteHold& hold = {});
Result<> db_upsert_email_summary(Db& db, std::string_view account_id, std::string_view folder,
                                 const EmailSummary& summary);
// The two writes above inside the caller's transaction, for a caller that
// stores other rows with them (the full row with its extras and search
// entry; `rules` as load_category_rules read them). The caller wakes the
// search indexer once it has committed.
Result<> db_upsert_cached_email_row(Connection& c, std::string_view account_id, std::string_view folder,
                                    const EmailDetail& mail);
Result<> db_upsert_email_summary_row(Connection& c, const std::vector<search::Rule>& rules,
                                     std::string_view account_id, std::string_view folder, const EmailSummary& summary);
// What a page of summaries left in the cache: how many rows went in, and
// the first failure of the store itself (a full disk, an I/O error) when
// rows were lost to one; a row the store refuses on its own (a constraint)
// is only left out.
struct SummariesStored {
    std::size_t stored = 0;
    std::optional<AppError> store_failure;
};
// A page of summaries in one transaction, the category rules read once. When
// the batch fails, each row is tried alone.
SummariesStored db_upsert_email_summaries(Db& db, std::string_view account_id, std::string_view folder,
                                          const std::vector<EmailSummary>& summaries);
// Rows in order, each hold of the connection (as `hold` sizes it) one
// transaction, the statements prepared once for all of them and every bound
// value made before the first; the first failure ends it (the earlier holds
// stay stored).
Result<> db_store_email_summaries(Db& db, std::string_view account_id, std::string_view folder,
                                  const std::vector<EmailSummary>& summaries, const WriteHold& hold = {});
// Only "seen", "flagged", "answered" and "forwarded"; any other name changes nothing.
Result<> db_set_email_flag(Db& db, std::string_view account_id, std::string_view folder, std::uint32_t uid,
                           std::string_view flag, bool value);
Result<> db_mark_mdn_sent(Db& db, std::string_view account_id, std::string_view folder, std::uint32_t uid);
// Removes the row with its search rows, labels, semantic vector and local
// raw copy in one transaction, so a later mail with the same UID starts clean.
Result<> db_delete_cached_email(Db& db, std::string_view account_id, std::string_view folder, std::uint32_t uid);
Result<> db_set_cached_folders(Db& db, std::string_view account_id, const std::vector<Folder>& folders);

}  // namespace velta::storage
