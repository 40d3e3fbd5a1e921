#include "storage/db/threads.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>
#include <thread>
#include <unordered_set>

#include "core/side_job_parts.h"
#include "storage/db/thread_id_index.h"
#include "storage/db/thread_key_rows.h"
#include "storage/db/thread_name_lookup.h"
#include "storage/db/write_marks.h"
#include "storage/row_helpers.h"

namespace velta::storage {

namespace {

constexpr std::string_view kCandidateById =
    "SELECT DISTINCT e.thread_id FROM thread_names n CROSS JOIN emails_cache e ON e.id = n.cache_id "
    "WHERE n.h = ?1 AND e.account_id = ?2 AND e.thread_id IS NOT NULL";
constexpr std::string_view kCandidateBySubject =
    "SELECT DISTINCT e.thread_id FROM thread_names n CROSS JOIN emails_cache e ON e.id = n.cache_id "
    "WHERE n.h = ?1 AND n.at BETWEEN ?2 AND ?3 AND e.account_id = ?4 AND e.thread_id IS NOT NULL";
constexpr std::string_view kUpdateThreadId = "UPDATE emails_cache SET thread_id = ?1 WHERE id = ?2";

std::string subject_key(const std::string& base) { return std::string(1, '\x02') + base; }

Result<std::vector<ThreadRow>> read_rows(Connection& c, std::string_view where, Params params) {
    return c.query_all(fmt::format("SELECT {} FROM emails_cache WHERE {}", kThreadRowColumns, where), params,
                       thread_row_from_row);
}

// The row as stored, its references still unread in thread_refs.
Result<ThreadRow> thread_row_as_stored(const Row& r) {
    ThreadRow t;
    VELTA_ASSIGN_OR_RETURN(t.id, r.text(0));
    VELTA_ASSIGN_OR_RETURN(t.message_id, r.opt_text(1));
    VELTA_ASSIGN_OR_RETURN(t.in_reply_to, r.opt_text(2));
    VELTA_ASSIGN_OR_RETURN(t.thread_refs, r.opt_text(3));
    VELTA_ASSIGN_OR_RETURN(t.gm_thrid, r.opt_text(4));
    VELTA_ASSIGN_OR_RETURN(t.subject, r.opt_text(5));
    VELTA_ASSIGN_OR_RETURN(t.received_at, r.opt_int64(6));
    VELTA_ASSIGN_OR_RETURN(t.thread_id, r.opt_text(7));
    return t;
}

Result<> collect(Statement& st, std::span<const SqlParam> params, std::unordered_set<std::string>& out) {
    st.reset();
    VELTA_TRY(st.bind(params));
    for (;;) {
        VELTA_ASSIGN_OR_RETURN(bool has, st.step());
        if (!has) return ok();
        VELTA_ASSIGN_OR_RETURN(std::string id, st.row().text(0));
        out.insert(std::move(id));
    }
}

// Whether the mail's stored conversation id differs from the one computed.
bool id_changes(const std::unordered_map<std::string, std::string>::const_iterator& it,
                const std::unordered_map<std::string, std::string>& ids, const ThreadRow& row) {
    return it == ids.end() ? row.thread_id.has_value() : !row.thread_id || *row.thread_id != it->second;
}

Result<std::uint64_t> write_ids(Statement& update, const std::unordered_map<std::string, std::string>& ids,
                                const ThreadRow& row) {
    auto it = ids.find(row.id);
    if (!id_changes(it, ids, row)) return std::uint64_t{0};
    const SqlParam next = it == ids.end() ? SqlParam(nullptr) : SqlParam(it->second);
    VELTA_TRY(update.execute({next, row.id}));
    return std::uint64_t{1};
}

// The chunk's new conversation ids, many mails per statement: one UPDATE
// per mail (bind, step, reset and the id lookup each time) was a tenth of
// the full pass. Answers how many ids were written.
constexpr std::size_t kIdsPerUpdate = 400;

Result<std::uint64_t> write_chunk_ids(Connection& c, const std::unordered_map<std::string, std::string>& ids,
                                      const std::vector<ThreadRow>& rows, std::span<const std::size_t> chunk) {
    std::vector<SqlParam> params;
    params.reserve(2 * kIdsPerUpdate);
    std::optional<Statement> full;
    std::uint64_t written = 0;
    auto flush = [&]() -> Result<> {
        const std::size_t n = params.size() / 2;
        if (n == 0) return ok();
        std::optional<Statement> partial;
        Statement* st = nullptr;
        if (n == kIdsPerUpdate && full) {
            st = &*full;
        } else {
            std::string sql = "UPDATE emails_cache SET thread_id = v.column2 FROM (VALUES ";
            for (std::size_t k = 0; k < n; ++k) sql += k ? ",(?,?)" : "(?,?)";
            sql += ") AS v WHERE emails_cache.id = v.column1";
            VELTA_ASSIGN_OR_RETURN(Statement prepared, c.prepare(sql));
            auto& slot = n == kIdsPerUpdate ? full : partial;
            slot = std::move(prepared);
            st = &*slot;
        }
        st->reset();
        VELTA_TRY(st->bind(params));
        VELTA_ASSIGN_OR_RETURN(bool has, st->step());
        (void)has;
        st->reset();
        written += n;
        params.clear();
        return ok();
    };
    for (std::size_t i : chunk) {
        const ThreadRow& row = rows[i];
        auto it = ids.find(row.id);
        if (!id_changes(it, ids, row)) continue;
        params.emplace_back(row.id);
        params.emplace_back(it == ids.end() ? SqlParam(nullptr) : SqlParam(it->second));
        if (params.size() == 2 * kIdsPerUpdate) VELTA_TRY(flush());
    }
    VELTA_TRY(flush());
    return written;
}

// SHA-256 with the digest fetched once and one reused context: the passes
// hash every key of every mail, and the one-shot call fetches the digest
// from the provider each time.
class NameHasher {
public:
    NameHasher() : ctx_(EVP_MD_CTX_new()) {}
    ~NameHasher() { EVP_MD_CTX_free(ctx_); }
    NameHasher(const NameHasher&) = delete;
    NameHasher& operator=(const NameHasher&) = delete;

    std::int64_t operator()(std::string_view account_id, std::string_view key) {
        static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        unsigned char d[EVP_MAX_MD_SIZE];
        const unsigned char zero = 0;
        unsigned int n = 0;
        const bool done = md && ctx_ && EVP_DigestInit_ex2(ctx_, md, nullptr) == 1 &&
                          EVP_DigestUpdate(ctx_, account_id.data(), account_id.size()) == 1 &&
                          EVP_DigestUpdate(ctx_, &zero, 1) == 1 && EVP_DigestUpdate(ctx_, key.data(), key.size()) == 1 &&
                          EVP_DigestFinal_ex(ctx_, d, &n) == 1 && n == SHA256_DIGEST_LENGTH;
        if (!done) return thread_name_hash(account_id, key);
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | d[i];
        return static_cast<std::int64_t>(v);
    }

private:
    EVP_MD_CTX* ctx_;
};

// One mail's thread_names rows (hash, at), in insertion order; a repeated
// hash is left out, as INSERT OR IGNORE leaves it out.
using IndexRows = KeyRows;

IndexRows index_rows_of(NameHasher& hash, std::string_view account_id, const ThreadRow& row,
                        const std::vector<std::string>& keys, const mail::SubjectKey& subject) {
    IndexRows out;
    auto add = [&](std::int64_t h, std::optional<std::int64_t> at) {
        for (const auto& [seen, _] : out)
            if (seen == h) return;
        out.emplace_back(h, at);
    };
    for (const auto& key : keys) {
        if (!key.empty() && key[0] == '\0') continue;  // a mail's own fallback key links nothing
        add(hash(account_id, key), std::nullopt);
    }
    if (subject && row.received_at) add(hash(account_id, subject_key(subject->first)), row.received_at);
    return out;
}

IndexRows index_rows_of(NameHasher& hash, std::string_view account_id, const ThreadRow& row,
                        const mail::SubjectKey& subject) {
    return index_rows_of(hash, account_id, row, mail::thread_keys_of(row), subject);
}

// What the full pass computes for every row without the database: the
// references read from their JSON, the base subjects, the keys and the key
// rows, each row on its own. Over 80,000 mails that is more than a second
// of one core's work, so it is cut into parts run beside the pass's thread
// on the blocking pool; each part writes only its rows' slots, so the
// result is the same as one thread's, in the same order.
struct PassInput {
    std::vector<mail::SubjectKey> subjects;
    std::vector<std::vector<std::string>> keys;
    std::vector<IndexRows> index;
};

// Small passes stay on one thread: a part is worth a hand-over only when
// it holds many rows.
constexpr std::size_t kRowsPerPart = 1000;
constexpr std::size_t kMostParts = 4;

std::size_t pass_parts(std::size_t rows) {
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min({kMostParts, cores, rows / kRowsPerPart}));
}

PassInput pass_input(std::vector<ThreadRow>& rows, std::string_view account_id, const RunBeside& beside) {
    PassInput in;
    in.subjects.resize(rows.size());
    in.keys.resize(rows.size());
    in.index.resize(rows.size());
    for_each_part_beside(beside, rows.size(), pass_parts(rows.size()), [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) rows[i].references = db_parse_json_list(rows[i].thread_refs);
        const std::span<const ThreadRow> part(rows.data() + begin, end - begin);
        auto subjects = mail::thread_subject_keys(part);
        NameHasher hash;
        for (std::size_t i = begin; i < end; ++i) {
            in.subjects[i] = std::move(subjects[i - begin]);
            in.keys[i] = mail::thread_keys_of(rows[i]);
            in.index[i] = index_rows_of(hash, account_id, rows[i], in.keys[i], in.subjects[i]);
        }
    });
    return in;
}

// Writes the index rows of mails, with its statements prepared once. A mail
// whose stored rows are already exactly the new ones is not rewritten.
class NameIndexWriter {
public:
    static Result<NameIndexWriter> prepare(Connection& c) {
        NameIndexWriter w;
        VELTA_ASSIGN_OR_RETURN(w.stored_, c.prepare("SELECT h, at FROM thread_names WHERE cache_id = ?1"));
        VELTA_ASSIGN_OR_RETURN(w.remove_, c.prepare("DELETE FROM thread_names WHERE cache_id = ?1"));
        VELTA_ASSIGN_OR_RETURN(w.insert_,
                               c.prepare("INSERT OR IGNORE INTO thread_names (h, cache_id, at) VALUES (?1, ?2, ?3)"));
        return w;
    }

    Result<> write(const std::string& cache_id, const IndexRows& rows) {
        VELTA_ASSIGN_OR_RETURN(bool same, stored_equals(cache_id, rows));
        if (same) return ok();
        if (!stored_rows_.empty()) VELTA_TRY(remove_.execute({cache_id}));
        for (const auto& [h, at] : rows) VELTA_TRY(insert_.execute({h, cache_id, at}));
        return ok();
    }

private:
    // Reads the stored rows into stored_rows_; true when they are the new
    // rows as a set. A stored value of another type counts as different.
    Result<bool> stored_equals(const std::string& cache_id, const IndexRows& rows) {
        stored_rows_.clear();
        stored_.reset();
        VELTA_TRY(stored_.bind({cache_id}));
        bool readable = true;
        for (;;) {
            VELTA_ASSIGN_OR_RETURN(bool has, stored_.step());
            if (!has) break;
            const Row r = stored_.row();
            auto h = r.int64(0);
            auto at = r.opt_int64(1);
            if (!h.ok() || !at.ok()) {
                readable = false;
                stored_rows_.emplace_back(0, std::nullopt);
                continue;
            }
            stored_rows_.emplace_back(*h, *at);
        }
        stored_.reset();
        if (!readable || stored_rows_.size() != rows.size()) return false;
        wanted_ = rows;
        std::sort(wanted_.begin(), wanted_.end());
        std::sort(stored_rows_.begin(), stored_rows_.end());
        return wanted_ == stored_rows_;
    }

    Statement stored_, remove_, insert_;
    IndexRows stored_rows_, wanted_;
};

// The full pass checkpoints the journal itself, every few chunks and outside
// their lock holds: with the automatic checkpoint, nearly every chunk's
// commit also copied the journal back into the file while holding the
// connection, and pages that later chunks dirty again were copied each time.
// Each checkpoint syncs the file and copies again the pages that later
// chunks dirty anew, so they are rare: one every 64 chunks (128,000 mails,
// by estimate a journal of 120 MB before the rebuilt indexes) cost less
// than one every sixteen by half a second in a pass over 80,000 mails. The
// previous setting comes back at the end.
constexpr unsigned kChunksPerCheckpoint = 64;

class CheckpointBetweenChunks {
public:
    explicit CheckpointBetweenChunks(Db& db) : db_(db) {
        auto saved = db_.with_connection([&](Connection& c) -> Result<std::int64_t> {
            VELTA_ASSIGN_OR_RETURN(std::int64_t pages, c.query_row("PRAGMA wal_autocheckpoint", {}, col0_int64));
            VELTA_TRY(c.execute_batch("PRAGMA wal_autocheckpoint = 0"));
            // With the journal in WAL mode, NORMAL still keeps every committed
            // chunk through a killed process (only a power cut may lose the
            // last ones, which a later pass redoes); it saves a sync per chunk.
            auto mode = c.query_row("PRAGMA journal_mode", {}, [](const Row& r) { return r.text(0); });
            auto sync = c.query_row("PRAGMA synchronous", {}, col0_int64);
            if (mode.ok() && *mode == "wal" && sync.ok() && *sync > 1) {
                VELTA_TRY(c.execute_batch("PRAGMA synchronous = NORMAL"));
                synchronous_ = *sync;
            }
            return pages;
        });
        if (saved.ok()) saved_ = *saved;
    }
    ~CheckpointBetweenChunks() {
        if (!saved_) return;
        (void)db_.with_connection([&](Connection& c) {
            const std::string_view last = chunks_ % kChunksPerCheckpoint ? "PRAGMA wal_checkpoint(PASSIVE);" : "";
            const std::string sync = synchronous_ ? fmt::format("PRAGMA synchronous = {};", *synchronous_) : "";
            // Found at 0, another long writer (the offline download) had it
            // off and may have ended since: never leave the connection without it.
            const std::int64_t pages = *saved_ > 0 ? *saved_ : 1000;
            return c.execute_batch(fmt::format("{}{}PRAGMA wal_autocheckpoint = {}", last, sync, pages));
        });
    }
    CheckpointBetweenChunks(const CheckpointBetweenChunks&) = delete;
    CheckpointBetweenChunks& operator=(const CheckpointBetweenChunks&) = delete;

    // A passive checkpoint in its own hold of the connection; it never waits
    // for readers and a failure only leaves the journal longer.
    void after_chunk() {
        db_.let_waiters_in();
        if (!saved_ || ++chunks_ % kChunksPerCheckpoint != 0) return;
        (void)db_.with_connection([](Connection& c) { return c.execute_batch("PRAGMA wal_checkpoint(PASSIVE)"); });
    }

private:
    Db& db_;
    std::optional<std::int64_t> saved_;
    std::optional<std::int64_t> synchronous_;
    unsigned chunks_ = 0;
};

// Whether the store is still as the full pass read it. Once anything else
// wrote between two of the pass's holds, the rows of every later chunk are
// tested one by one again.
class QuietSinceRead {
public:
    // Before the read, and at the end of each of the pass's own write
    // transactions (no other connection can commit inside one).
    void mark(Connection& c) {
        auto m = write_marks(c);
        if (m.ok()) marks_ = *m;
        else broken_ = true;
    }
    // At the start of a write transaction.
    bool still(Connection& c) {
        if (broken_ || !marks_) return false;
        auto m = write_marks(c);
        if (!m.ok() || !(*m == *marks_)) broken_ = true;
        return !broken_;
    }

private:
    std::optional<WriteMarks> marks_;
    bool broken_ = false;
};

// Two indexes take inserts at random places from every chunk: the key
// rows' lookup index (hash, time), several per mail, and the cache's index
// by conversation id, one per mail. Over a large pass every chunk's commit
// rewrote most of their pages, each one encrypted on its way to the
// journal. A pass that gives a good share of the store new ids drops them
// and builds them once at the end from sorted rows, also when it stops on
// an error. Meanwhile their readers do without: the incremental pass waits
// for the threading lock this pass holds, the unread-conversation counts
// scan the key rows, the conversation queries scan the cache. A killed pass
// leaves them missing; the next open creates them again.
class IndexesAfterPass {
public:
    struct Deferred {
        std::string_view drop, create;
        // Dropped when the pass changes the ids of at least 1/share of
        // the cached mails.
        std::size_t share;
    };
    // Building the lookup index sorts every key row of the store in one
    // hold (0.8 s for 600,000 rows); kept, it took about 3,700 page writes
    // per chunk of a pass over a fifth of such a store, more in commits and
    // checkpoints than the rebuild costs. The conversation-id index is
    // cheaper to build (one entry per mail) but is read between chunks by
    // the conversation queries, which scan the cache without it: it goes
    // only for a pass over most of the store.
    static constexpr Deferred kIndexes[] = {
        {kDropThreadNameLookup, kCreateThreadNameLookup, 8},
        {kDropThreadIdIndex, kCreateThreadIdIndex, 2},
    };

    // `changing`: the mails whose conversation id the pass changes. A pass
    // that changes few (a store threaded already) keeps both: their key
    // rows mostly stay as they are too.
    IndexesAfterPass(Db& db, std::size_t changing, QuietSinceRead& quiet) : db_(db) {
        if (changing < 2 * kFullPassChunk) return;
        (void)db_.with_connection([&](Connection& c) -> Result<> {
            VELTA_ASSIGN_OR_RETURN(std::int64_t cached, c.query_row("SELECT count(*) FROM emails_cache", {}, col0_int64));
            std::vector<const Deferred*> wanted;
            for (const Deferred& d : kIndexes)
                if (static_cast<std::int64_t>(changing * d.share) >= cached) wanted.push_back(&d);
            if (wanted.empty()) return ok();
            // One transaction: the pass's first chunk is its next one.
            return with_transaction(c, [&]() -> Result<> {
                const bool as_read = quiet.still(c);
                for (const Deferred* d : wanted) VELTA_TRY(c.execute_batch(d->drop));
                dropped_ = std::move(wanted);
                if (as_read) quiet.mark(c);
                return ok();
            });
        });
    }
    ~IndexesAfterPass() { (void)restore(); }
    IndexesAfterPass(const IndexesAfterPass&) = delete;
    IndexesAfterPass& operator=(const IndexesAfterPass&) = delete;

    // Each index in its own hold, so that waiting jobs get in between; all
    // are tried even when one fails.
    Result<> restore() {
        Result<> first = ok();
        auto dropped = std::move(dropped_);
        dropped_.clear();
        for (const Deferred* d : dropped) {
            auto built = db_.with_connection([&](Connection& c) { return c.execute_batch(d->create); });
            if (!built.ok() && first.ok()) first = built;
            db_.let_waiters_in();
        }
        return first;
    }

private:
    Db& db_;
    std::vector<const Deferred*> dropped_;
};

}  // namespace

std::int64_t thread_name_hash(std::string_view account_id, std::string_view key) {
    std::string input;
    input.reserve(account_id.size() + 1 + key.size());
    input.append(account_id);
    input.push_back('\0');
    input.append(key);
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), d);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | d[i];
    return static_cast<std::int64_t>(v);
}

Result<ThreadRow> thread_row_from_row(const Row& r) {
    VELTA_ASSIGN_OR_RETURN(ThreadRow t, thread_row_as_stored(r));
    t.references = db_parse_json_list(t.thread_refs);
    return t;
}

Result<> index_thread_names(Connection& c, std::string_view account_id, const ThreadRow& row) {
    NameHasher hash;
    VELTA_ASSIGN_OR_RETURN(auto writer, NameIndexWriter::prepare(c));
    return writer.write(row.id, index_rows_of(hash, account_id, row, mail::thread_subject_key(row)));
}

Result<std::uint64_t> db_set_thread_id(Connection& c, const std::vector<ThreadRow>& rows) {
    const auto ids = mail::assign_thread_ids(rows);
    VELTA_ASSIGN_OR_RETURN(Statement update, c.prepare(kUpdateThreadId));
    std::uint64_t n = 0;
    for (const auto& row : rows) {
        VELTA_ASSIGN_OR_RETURN(auto w, write_ids(update, ids, row));
        n += w;
    }
    return n;
}

Result<std::uint64_t> db_assign_threads_incremental(Db& db, std::string_view account_id, const RunBeside& beside) {
    std::unique_lock pass(db.threading_lock(), std::try_to_lock);
    if (!pass.owns_lock()) return std::uint64_t{0};
    bool go_full = false;
    VELTA_ASSIGN_OR_RETURN(auto written, db.with_connection([&](Connection& c) -> Result<std::uint64_t> {
        VELTA_ASSIGN_OR_RETURN(auto rows, read_rows(c, "account_id = ?1 AND thread_id IS NULL", {account_id}));
        if (rows.empty()) return std::uint64_t{0};
        if (rows.size() > kIncrementalLimit) {
            go_full = true;
            return std::uint64_t{0};
        }
        return with_transaction(c, [&]() -> Result<std::uint64_t> {
            NameHasher hash;
            const std::vector<mail::SubjectKey> subjects = mail::thread_subject_keys(rows);
            {
                VELTA_ASSIGN_OR_RETURN(auto writer, NameIndexWriter::prepare(c));
                for (std::size_t i = 0; i < rows.size(); ++i)
                    VELTA_TRY(writer.write(rows[i].id, index_rows_of(hash, account_id, rows[i], subjects[i])));
            }
            VELTA_ASSIGN_OR_RETURN(Statement by_id, c.prepare(kCandidateById));
            VELTA_ASSIGN_OR_RETURN(Statement by_subject, c.prepare(kCandidateBySubject));
            std::unordered_set<std::string> candidates;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const ThreadRow& r = rows[i];
                for (const auto& key : mail::thread_keys_of(r)) {
                    if (!key.empty() && key[0] == '\0') continue;
                    const SqlParam p[] = {hash(account_id, key), account_id};
                    VELTA_TRY(collect(by_id, p, candidates));
                }
                if (const auto& sk = subjects[i]; sk && r.received_at) {
                    const std::int64_t t = *r.received_at;
                    const SqlParam p[] = {hash(account_id, subject_key(sk->first)), t - mail::kSubjectWindowSeconds,
                                          t + mail::kSubjectWindowSeconds, account_id};
                    VELTA_TRY(collect(by_subject, p, candidates));
                }
            }
            std::vector<std::string> ids(candidates.begin(), candidates.end());
            for (std::size_t i = 0; i < ids.size(); i += 400) {
                const std::size_t n = std::min<std::size_t>(400, ids.size() - i);
                std::string sql = fmt::format("SELECT {} FROM emails_cache WHERE account_id = ? AND thread_id IN (", kThreadRowColumns);
                for (std::size_t k = 0; k < n; ++k) sql += k ? ",?" : "?";
                sql += ")";
                std::vector<SqlParam> params;
                params.reserve(n + 1);
                params.emplace_back(account_id);
                for (std::size_t k = 0; k < n; ++k) params.emplace_back(ids[i + k]);  // length-counted bind
                VELTA_ASSIGN_OR_RETURN(Statement st, c.prepare(sql));
                VELTA_TRY(st.bind(params));
                for (;;) {
                    VELTA_ASSIGN_OR_RETURN(bool has, st.step());
                    if (!has) break;
                    VELTA_ASSIGN_OR_RETURN(ThreadRow t, thread_row_from_row(st.row()));
                    rows.push_back(std::move(t));
                }
            }
            return db_set_thread_id(c, rows);
        });
    }));
    if (go_full) return db_assign_threads_full(db, account_id, beside);
    return written;
}

Result<std::uint64_t> db_assign_threads_full(Db& db, std::string_view account_id, const RunBeside& beside) {
    // In table order: a chunk's updates and its key rows then fall on
    // neighbouring pages, so each commit rewrites a few pages of the table
    // and of the key index's primary key instead of most of them. The
    // grouping does not depend on the order of the rows.
    QuietSinceRead quiet;
    VELTA_ASSIGN_OR_RETURN(auto rows, db.with_connection([&](Connection& c) {
        quiet.mark(c);  // before the read: a commit in between then only costs the tests per row
        return c.query_all(fmt::format("SELECT {} FROM emails_cache WHERE account_id = ?1 ORDER BY rowid", kThreadRowColumns),
                           {account_id}, thread_row_as_stored);
    }));
    // Everything that needs no database is done outside the lock, once per
    // row for both the grouping and the key rows.
    const PassInput in = pass_input(rows, account_id, beside);
    const auto ids = mail::assign_thread_ids(rows, in.subjects, in.keys);
    CheckpointBetweenChunks checkpoints(db);
    const auto changing = static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [&](const ThreadRow& r) { return id_changes(ids.find(r.id), ids, r); }));
    IndexesAfterPass deferred(db, changing, quiet);
    std::vector<std::size_t> order;
    std::vector<MailKeyRows> key_rows;
    std::uint64_t total = 0;
    for (std::size_t start = 0; start < rows.size(); start += kFullPassChunk) {
        const std::size_t end = std::min(rows.size(), start + kFullPassChunk);
        // In cache-id order, the order of the key rows' primary key and of
        // the cache's id index.
        order.clear();
        for (std::size_t i = start; i < end; ++i) order.push_back(i);
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rows[a].id < rows[b].id; });
        VELTA_ASSIGN_OR_RETURN(auto n, db.with_connection([&](Connection& c) -> Result<std::uint64_t> {
            VELTA_ASSIGN_OR_RETURN(auto written, with_transaction(c, [&]() -> Result<std::uint64_t> {
                // Nothing written since the read: every row is as read and
                // the test per row can be left out.
                const bool as_read = quiet.still(c);
                std::optional<Statement> unchanged;
                if (!as_read) {
                    VELTA_ASSIGN_OR_RETURN(
                        unchanged,
                        c.prepare("SELECT 1 FROM emails_cache WHERE id = ?1 AND message_id IS ?2 AND in_reply_to IS ?3 "
                                  "AND thread_refs IS ?4 AND gm_thrid IS ?5 AND subject IS ?6 AND received_at IS ?7 AND "
                                  "thread_id IS ?8"));
                }
                key_rows.clear();
                std::vector<std::size_t> kept;
                kept.reserve(order.size());
                for (std::size_t i : order) {
                    const ThreadRow& r = rows[i];
                    if (unchanged) {
                        unchanged->reset();
                        VELTA_TRY(unchanged->bind({r.id, r.message_id, r.in_reply_to, r.thread_refs, r.gm_thrid,
                                                   r.subject, r.received_at, r.thread_id}));
                        VELTA_ASSIGN_OR_RETURN(bool same, unchanged->step());
                        unchanged->reset();
                        if (!same) continue;  // changed since the read: a later pass takes it up
                    }
                    kept.push_back(i);
                    key_rows.push_back({&r.id, &in.index[i]});
                }
                VELTA_TRY(write_key_rows(c, key_rows));
                // In table order, the order of the rows' pages.
                std::sort(kept.begin(), kept.end());
                VELTA_ASSIGN_OR_RETURN(std::uint64_t count, write_chunk_ids(c, ids, rows, kept));
                quiet.mark(c);
                return count;
            }));
            return written;
        }));
        total += n;
        checkpoints.after_chunk();
        db.let_waiters_in();
    }
    VELTA_TRY(deferred.restore());
    return total;
}

Result<std::uint64_t> db_set_gmail_ids(Db& db, std::string_view account_id, std::string_view folder,
                                       const std::vector<GmailIds>& items) {
    return db.with_connection([&](Connection& c) {
        return with_transaction(c, [&]() -> Result<std::uint64_t> {
            VELTA_ASSIGN_OR_RETURN(Statement st,
                                   c.prepare("UPDATE emails_cache SET gm_msgid = ?1, gm_thrid = ?2, thread_id = CASE WHEN "
                                             "gm_thrid IS ?2 THEN thread_id ELSE NULL END WHERE id = ?3"));
            std::uint64_t n = 0;
            for (const auto& g : items) {
                const std::string id = fmt::format("{}:{}:{}", account_id, folder, g.uid);
                VELTA_ASSIGN_OR_RETURN(auto changed, st.execute({std::to_string(g.msgid), std::to_string(g.thrid), id}));
                n += changed;
            }
            return n;
        });
    });
}

Result<ThreadSizes> db_thread_sizes(Db& db, std::string_view account_id, std::string_view folder,
                                    const std::vector<std::uint32_t>& uids) {
    return db.with_connection([&](Connection& c) -> Result<ThreadSizes> {
        VELTA_ASSIGN_OR_RETURN(
            Statement st,
            c.prepare("SELECT e.thread_id, (SELECT COUNT(DISTINCT COALESCE(t.message_id, 'gm:' || t.gm_msgid, t.id)) "
                      "FROM emails_cache t WHERE t.account_id = e.account_id AND t.thread_id = e.thread_id AND t.kind "
                      "IS NULL) FROM emails_cache e WHERE e.account_id = ?1 AND e.folder = ?2 AND e.uid = ?3 AND "
                      "e.thread_id IS NOT NULL"));
        ThreadSizes out;
        for (std::uint32_t uid : uids) {
            st.reset();
            VELTA_TRY(st.bind({account_id, folder, uid}));
            VELTA_ASSIGN_OR_RETURN(bool has, st.step());
            if (!has) continue;
            VELTA_ASSIGN_OR_RETURN(std::string id, st.row().text(0));
            VELTA_ASSIGN_OR_RETURN(std::int64_t n, st.row().int64(1));
            out[uid] = {std::move(id), static_cast<std::uint32_t>(n)};
        }
        return out;
    });
}

void thread_union_roots(std::set<std::size_t>& roots, const std::vector<std::size_t>& nodes,
                        std::vector<std::size_t>& parent) {
    for (std::size_t x : nodes) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        roots.insert(x);
    }
}

std::uint32_t merged_entry_count(const std::vector<std::string>& thread_ids,
                                 const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>& records) {
    std::unordered_map<std::string, std::size_t> nodes;
    std::vector<std::size_t> parent;
    auto node = [&](std::string name) {
        auto [it, added] = nodes.try_emplace(std::move(name), parent.size());
        if (added) parent.push_back(parent.size());
        return it->second;
    };
    auto find = [&](std::size_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    std::vector<std::size_t> entries;
    for (const auto& id : thread_ids) entries.push_back(node("t:" + id));
    for (const auto& [keys, ids] : records) {
        std::vector<std::size_t> own;
        for (const auto& id : ids) own.push_back(node("t:" + id));
        for (const auto& k : keys) own.push_back(node("n:" + k));
        if (own.empty()) {
            entries.push_back(node("seul:" + std::to_string(entries.size())));
            continue;
        }
        for (std::size_t i = 1; i < own.size(); ++i) {
            const auto a = find(own[0]), b = find(own[i]);
            if (a != b) parent[b] = a;
        }
        entries.push_back(own[0]);
    }
    std::set<std::size_t> roots;
    thread_union_roots(roots, entries, parent);
    return static_cast<std::uint32_t>(entries.size() - roots.size());
}

}  // namespace velta::storage
