#pragma once
// The work of the embedding indexer on queued mails: the text a mail is
// embedded from, and the embedding of one mail or one pull of the queue.

#include <cstdint>
#include <string>

#include "core/result.h"
#include "storage/db.h"
#include "storage/db/search_index.h"

namespace velta::search {

inline constexpr std::int64_t kIndexerBatch = 16;

// Subject twice (it weighs more), the sender, then the body; one per line.
std::string queued_mail_text(const storage::SearchQueueItem& item);

// Embeds and stores one mail; false when its text changed meanwhile (it
// stays queued and is embedded again from the newer text).
Result<bool> index_queued_mail(storage::Db& db, const storage::SearchQueueItem& item);

// One pull of up to `limit` queued mails, embedded in order; answers how
// many were pulled (0: the queue is empty). A failed write is logged and the
// next mail follows.
Result<std::size_t> index_queue_once(storage::Db& db, std::int64_t limit = kIndexerBatch);

}  // namespace velta::search
