#pragma once
// The search index of the mail cache: the full-text table, the embedding
// table and the bookkeeping table that ties both to the cache and queues
// mails for their embedding; plus the semantic vectors of the smart
// categories (email_sem), which are a separate store.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "storage/db.h"
#include "storage/search_text.h"

namespace velta::storage {

// One mail waiting for its embedding. `queued_at` is the queue stamp of the
// text it was read with; the embedding write checks it.
struct SearchQueueItem {
    std::string cache_id;
    std::optional<std::string> subject;  // as stored, not its index form
    std::optional<std::string> body;     // plain text
    std::string sender_text;
    std::int64_t queued_at = 0;

    bool operator==(const SearchQueueItem&) const = default;
};

// One cached mail without a semantic vector.
struct PendingVectorMail {
    std::string cache_id;
    std::optional<std::string> from_name;
    std::optional<std::string> from_addr;
    std::optional<std::string> subject;
    std::optional<std::string> snippet;

    bool operator==(const PendingVectorMail&) const = default;
};

// Mails indexed per transaction by the catch-up batch; the connection is
// released between chunks.
inline constexpr std::int64_t kSearchIndexChunk = 256;

// Writes one mail's full-text entry and queues it; runs on the caller's
// locked connection inside its transaction. A rewrite keeps the rowid and
// moves the queue stamp strictly forward, so an embedding computed from the
// previous text is never taken for the new one.
Result<> db_write_search_entry(Connection& c, std::string_view cache_id,
                               const std::optional<std::string>& subject,
                               const std::optional<std::string>& body, std::string_view sender_text,
                               std::int64_t queued_at);

// Indexes every cached mail that has a body and no entry yet; answers the count.
Result<std::uint64_t> db_search_index_batch(Db& db);
// Called after each committed chunk of a rebuild with the count so far; an
// error stops the rebuild there.
using RebuildChunkHook = std::function<Result<>(std::uint64_t)>;

// Indexes every mail with a body anew: the full-text and bookkeeping rows
// are built into side tables chunk by chunk, then one short transaction
// swaps them in, drops every vector and leaves every mail queued for one.
// Until the swap the old index answers; a failure leaves it as it was.
// Answers how many mails were written (mails cached meanwhile included).
Result<std::uint64_t> db_clear_search_index(Db& db, const RebuildChunkHook& after_chunk = {});

// The oldest queued mails, passing over the cache ids in `skip`.
Result<std::vector<SearchQueueItem>> db_search_queue_batch(Db& db, std::int64_t limit,
                                                           std::span<const std::string> skip = {});
// Stores the embedding computed for the text queued at `queued_at`. False
// when the mail's text was rewritten since (nothing written; the mail stays
// queued with its newer text); "no rows" when the mail left the index.
Result<bool> db_put_email_embedding(Db& db, std::string_view cache_id, std::int64_t queued_at,
                                    std::span<const std::uint8_t> embedding);

struct EmbeddingWrite {
    std::string cache_id;
    std::int64_t queued_at = 0;
    std::vector<std::uint8_t> embedding;
};
// Several embeddings in one transaction; mails whose text changed or that
// left the index are passed over. Answers how many were written.
Result<std::size_t> db_put_email_embeddings(Db& db, std::span<const EmbeddingWrite> writes);

// The vector-table copy the search scans, loaded on first use.
Result<> db_load_vector_index(Db& db, Connection& c);

Result<> db_save_email_vector(Db& db,
                              const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& vectors);
Result<std::vector<PendingVectorMail>> db_mails_without_vector(Db& db, std::int64_t limit);
// (cached mails with a semantic vector, cached mails without one).
Result<std::pair<std::int64_t, std::int64_t>> db_vector_counts(Db& db);

}  // namespace velta::storage
