#include "storage/db/search_query.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "core/unicode_trim.h"
#include "text/text_embedder.h"
#include "storage/db/categories.h"
#include "storage/db/deferred_transaction.h"
#include "storage/db/search_index.h"
#include "storage/fts_rank.h"
#include "storage/row_helpers.h"
#include "storage/search_scope.h"

namespace velta::storage {

namespace {

constexpr float kSmallestRange = 1.1920929e-7f;

bool is_query_char(UChar32 c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const std::int8_t t = u_charType(c);
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

struct Candidate {
    std::optional<float> fts;
    std::optional<float> vec;
};

// Keeps insertion order so that equal scores come out in a stable order.
class MergeMap {
public:
    Candidate& entry(std::string cache_id) {
        auto [it, inserted] = index_.try_emplace(cache_id, order_.size());
        if (inserted) order_.push_back({std::move(cache_id), Candidate{}});
        return order_[it->second].second;
    }
    bool empty() const { return order_.empty(); }
    const std::vector<std::pair<std::string, Candidate>>& items() const { return order_; }

private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<std::pair<std::string, Candidate>> order_;
};

struct SearchRow {
    std::string cache_id, account_id, folder;
    std::uint32_t uid = 0;
    float value = 0;  // rank or distance
};

std::optional<std::uint32_t> uid_from(const Row& r, int i) {
    auto v = r.int64(i);
    if (!v.ok()) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

std::optional<float> real_from(const Row& r, int i) {
    const int t = sqlite3_column_type(r.raw(), i);
    if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return std::nullopt;
    return static_cast<float>(sqlite3_column_double(r.raw(), i));
}

// Lenient read: an unreadable row is skipped.
std::optional<SearchRow> read_search_row(const Row& r, int id, int account, int folder, int uid, int value) {
    auto cache_id = r.text(id);
    auto account_id = r.text(account);
    auto folder_name = r.text(folder);
    auto u = uid_from(r, uid);
    auto v = real_from(r, value);
    if (!cache_id.ok() || !account_id.ok() || !folder_name.ok() || !u || !v) return std::nullopt;
    return SearchRow{std::move(*cache_id), std::move(*account_id), std::move(*folder_name), *u, *v};
}

bool passes(const SearchRequest& req, const SearchRow& row) {
    return (!req.account_id || row.account_id == *req.account_id) && (!req.folder || row.folder == *req.folder);
}

struct RankedRow {
    std::int64_t rowid;
    double rank;  // bm25, lower is better
};

// Best first; equal ranks in rowid order, as the index yields them.
bool ranks_before(const RankedRow& a, const RankedRow& b) {
    return a.rank < b.rank || (a.rank == b.rank && a.rowid < b.rowid);
}

constexpr const char* kRowidSetPointer = kFtsScopePointer;

// `velta_in_rowid_set(?set, rowid)`: a filter that the planner cannot hand
// to the full-text table, so it runs before the row's rank is computed and
// rows out of scope cost no bm25.
void in_rowid_set(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* set = static_cast<const SearchScope*>(sqlite3_value_pointer(argv[0], kRowidSetPointer));
    sqlite3_result_int(ctx, set && set->contains(sqlite3_value_int64(argv[1])) ? 1 : 0);
}

Result<> register_rowid_set_function(Connection& c) {
    // Once per connection: replacing a function expires every statement.
    if (sqlite3_get_clientdata(c.raw(), kRowidSetPointer)) return ok();
    int rc = sqlite3_create_function_v2(c.raw(), "velta_in_rowid_set", 2,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                              in_rowid_set, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_set_clientdata(c.raw(), kRowidSetPointer, c.raw(), nullptr);
    if (rc != SQLITE_OK) return sqlite_error(c.raw(), rc);
    return ok();
}

// The best `want` of the rows offered, in a bounded heap: sorting every
// match of a common word cost more than ranking it.
class BestRows {
public:
    explicit BestRows(std::size_t want) : want_(want) { heap_.reserve(want + 1); }
    void offer(const RankedRow& row) {
        if (heap_.size() < want_) {
            heap_.push_back(row);
            std::push_heap(heap_.begin(), heap_.end(), ranks_before);
        } else if (ranks_before(row, heap_.front())) {
            std::pop_heap(heap_.begin(), heap_.end(), ranks_before);
            heap_.back() = row;
            std::push_heap(heap_.begin(), heap_.end(), ranks_before);
        }
    }
    std::vector<RankedRow> take() && {
        std::sort_heap(heap_.begin(), heap_.end(), ranks_before);
        return std::move(heap_);
    }

private:
    std::size_t want_;
    std::vector<RankedRow> heap_;  // worst of the best on top
};

bool is_one_phrase(const std::string& expression) { return std::count(expression.begin(), expression.end(), '"') == 2; }

// The phrases of an expression that is nothing but `"word"*` prefix terms
// side by side, an implicit AND (what search_fts_expression builds); none
// for any other form.
std::optional<std::vector<std::string>> plain_and_phrases(std::string_view expression) {
    std::vector<std::string> phrases;
    std::size_t i = 0;
    while (i < expression.size()) {
        if (!phrases.empty()) {
            if (expression[i] != ' ') return std::nullopt;
            ++i;
        }
        if (i >= expression.size() || expression[i] != '"') return std::nullopt;
        const std::size_t close = expression.find('"', i + 1);
        if (close == std::string_view::npos || close == i + 1 || close + 1 >= expression.size() ||
            expression[close + 1] != '*')
            return std::nullopt;
        phrases.emplace_back(expression.substr(i, close + 2 - i));
        i = close + 2;
    }
    if (phrases.empty()) return std::nullopt;
    return phrases;
}

// Every match of a one-phrase query in scope, with the rank velta_bm25
// gives it, put together after one walk: the idf needs the number of
// matches, which the walk itself counts. None when the walk failed, so
// that the per-row rank answers it as before, failure included.
std::optional<std::vector<RankedRow>> one_phrase_rows(Connection& c, const std::string& expression,
                                                      const SearchScope* scope) {
    auto st = c.prepare("SELECT rowid, velta_bm25_tf(emails_fts, ?2, ?3) FROM emails_fts WHERE emails_fts MATCH ?1");
    if (!st.ok()) return std::nullopt;
    FtsTfWalk walk;
    int rc = sqlite3_bind_text(st->raw(), 1, expression.data(), static_cast<int>(expression.size()), SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_bind_pointer(st->raw(), 2, &walk, kFtsTfWalkPointer, nullptr);
    if (rc == SQLITE_OK)
        rc = scope ? sqlite3_bind_pointer(st->raw(), 3, const_cast<SearchScope*>(scope), kFtsScopePointer, nullptr)
                   : sqlite3_bind_null(st->raw(), 3);
    if (rc != SQLITE_OK) return std::nullopt;
    struct TfRow {
        std::int64_t rowid;
        double tf;
    };
    std::vector<TfRow> rows;
    for (;;) {
        auto has = st->step();
        if (!has.ok()) return std::nullopt;
        if (!*has) break;
        if (sqlite3_column_type(st->raw(), 1) != SQLITE_FLOAT) continue;  // out of scope
        rows.push_back({sqlite3_column_int64(st->raw(), 0), sqlite3_column_double(st->raw(), 1)});
    }
    // The pointers die with this frame; the cached statement must not keep them.
    st->reset();
    const double idf = fts_phrase_idf(walk.rows, walk.hits);
    std::vector<RankedRow> ranked;
    ranked.reserve(rows.size());
    for (const TfRow& r : rows) ranked.push_back({r.rowid, fts_one_phrase_bm25(idf, r.tf)});
    return ranked;
}

// The `fetch` best-ranked matches (of the scope set when given). Every
// match is ranked, but only the best are kept.
Result<std::vector<RankedRow>> best_ranked_rows(Connection& c, const std::string& expression, std::int64_t fetch,
                                                const SearchScope* scope) {
    const auto want = static_cast<std::size_t>(std::max<std::int64_t>(fetch, 0));
    BestRows best(want);
    if (want == 0) return std::move(best).take();
    if (scope) VELTA_TRY(register_rowid_set_function(c));
    if (is_one_phrase(expression)) {
        if (auto rows = one_phrase_rows(c, expression, scope)) {
            for (const RankedRow& row : *rows) best.offer(row);
            return std::move(best).take();
        }
    } else if (auto phrases = plain_and_phrases(expression)) {
        // Each word walked once on its own and the walks intersected here;
        // a failed walk leaves the query to the per-row rank below.
        if (auto rows = fts_and_ranked_rows(c, *phrases, scope)) {
            for (const FtsRankedRow& row : *rows) best.offer({row.rowid, row.rank});
            return std::move(best).take();
        }
    }
    VELTA_ASSIGN_OR_RETURN(Statement st,
                           c.prepare(scope ? "SELECT rowid, velta_bm25(emails_fts) FROM emails_fts WHERE emails_fts "
                                             "MATCH ?1 AND velta_in_rowid_set(?2, rowid)"
                                           : "SELECT rowid, velta_bm25(emails_fts) FROM emails_fts WHERE emails_fts "
                                             "MATCH ?1"));
    if (scope) {
        // Bound by hand: the set is a pointer, which the parameter list has no kind for.
        int rc = sqlite3_bind_text(st.raw(), 1, expression.data(), static_cast<int>(expression.size()),
                                   SQLITE_TRANSIENT);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_pointer(st.raw(), 2, const_cast<SearchScope*>(scope), kRowidSetPointer, nullptr);
        if (rc != SQLITE_OK) return sqlite_error(c.raw(), rc);
    } else {
        VELTA_TRY(st.bind({expression}));
    }
    for (;;) {
        auto has = st.step();
        if (!has.ok() || !*has) break;  // a refused expression ends the rows, not the search
        const int type = sqlite3_column_type(st.raw(), 1);
        if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) continue;
        best.offer({sqlite3_column_int64(st.raw(), 0), sqlite3_column_double(st.raw(), 1)});
    }
    return std::move(best).take();
}

// The mail of a search rowid, with `value` carried along. With `place`, its
// account, folder and UID are read from its cache row, for a scope checked
// row by row; otherwise only whether it is still cached, which the indexes
// answer alone (a cache row is several pages, most of them not in memory).
class MailOfRowid {
public:
    static Result<MailOfRowid> prepare(Connection& c, bool place) {
        VELTA_ASSIGN_OR_RETURN(Statement st,
                               c.prepare(place ? "SELECT m.cache_id, c.account_id, c.folder, c.uid, ?2 FROM "
                                                 "emails_search_meta m JOIN emails_cache c ON c.id = m.cache_id "
                                                 "WHERE m.rowid = ?1"
                                               : "SELECT m.cache_id, '', '', 0, ?2 FROM emails_search_meta m WHERE "
                                                 "m.rowid = ?1 AND EXISTS (SELECT 1 FROM emails_cache c WHERE c.id "
                                                 "= m.cache_id)"));
        return MailOfRowid(std::move(st));
    }
    // None when the rowid has no cached mail (left with its account).
    std::optional<SearchRow> find(std::int64_t rowid, double value) {
        st_.reset();
        if (!st_.bind({rowid, value}).ok()) return std::nullopt;
        auto found = st_.step();
        if (!found.ok() || !*found) return std::nullopt;
        return read_search_row(st_.row(), 0, 1, 2, 3, 4);
    }

private:
    explicit MailOfRowid(Statement st) : st_(std::move(st)) {}
    Statement st_;
};

// Whether a found mail lies in the request's scope: every mail without one;
// a held scope by its rowid set, else by the mail's cache row.
struct ScopeCheck {
    const SearchRequest& req;
    std::shared_ptr<const SearchScope> scope;  // none without account or folder

    bool by_row() const { return scope && !scope->held(); }
    bool admits(std::int64_t rowid, const SearchRow& row) const {
        if (!scope) return true;
        return scope->held() ? scope->contains(rowid) : passes(req, row);
    }
};

// The ranked rows of a wide scope: every match is ranked (as unscoped),
// and rows are taken best first until `fetch` of them lie in the scope, so
// the limit counts only mails in scope.
Result<std::vector<SearchRow>> wide_scope_rows(Connection& c, const SearchRequest& req, const std::string& expression,
                                               std::int64_t fetch, MailOfRowid& mail) {
    std::vector<SearchRow> rows;
    VELTA_ASSIGN_OR_RETURN(Statement ranked,
                           c.prepare("SELECT rowid, velta_bm25(emails_fts) AS r FROM emails_fts WHERE emails_fts "
                                     "MATCH ?1 ORDER BY r"));
    VELTA_TRY(ranked.bind({expression}));
    while (static_cast<std::int64_t>(rows.size()) < fetch) {
        auto has = ranked.step();
        if (!has.ok() || !*has) break;
        auto rank = real_from(ranked.row(), 1);
        if (!rank) continue;
        if (auto row = mail.find(sqlite3_column_int64(ranked.raw(), 0), static_cast<double>(*rank)); row && passes(req, *row))
            rows.push_back(std::move(*row));
    }
    return rows;
}

Result<> full_text_search(Connection& c, const ScopeCheck& in_scope, const std::string& expression,
                          std::int64_t fetch, MailOfRowid& mail, MergeMap& map) {
    std::vector<SearchRow> rows;
    if (in_scope.scope && in_scope.scope->mails == 0) return ok();
    if (in_scope.by_row()) {
        VELTA_ASSIGN_OR_RETURN(rows, wide_scope_rows(c, in_scope.req, expression, fetch, mail));
    } else {
        const SearchScope* held = in_scope.scope.get();
        if (held && held->bits.empty()) return ok();
        VELTA_ASSIGN_OR_RETURN(auto ranked, best_ranked_rows(c, expression, fetch, held));
        rows.reserve(ranked.size());
        for (const RankedRow& r : ranked)
            if (auto row = mail.find(r.rowid, r.rank)) rows.push_back(std::move(*row));
    }
    if (rows.empty()) return ok();
    auto [lo, hi] = std::minmax_element(rows.begin(), rows.end(),
                                        [](const SearchRow& a, const SearchRow& b) { return a.value < b.value; });
    const float min = lo->value, max = hi->value;
    const float range = std::max(std::fabs(max - min), kSmallestRange);
    for (SearchRow& row : rows) {
        const float score = range > kSmallestRange ? (max - row.value) / range : 1.0f;
        map.entry(std::move(row.cache_id)).fts = score;
    }
    return ok();
}

// The neighbours found by the vector half, as merge rows in scope.
void vector_rows(const ScopeCheck& in_scope, const std::vector<VectorIndex::Neighbour>& neighbours,
                 MailOfRowid& mail, MergeMap& map) {
    for (const auto& n : neighbours) {
        // The copy's account and folder may be older than the cache's.
        if (in_scope.scope && in_scope.scope->held() && !in_scope.scope->contains(n.rowid)) continue;
        auto row = mail.find(n.rowid, n.distance);
        if (!row || !in_scope.admits(n.rowid, *row)) continue;  // left the cache with its account
        const float score = std::clamp(1.0f - row->value / 2.0f, 0.0f, 1.0f);
        map.entry(std::move(row->cache_id)).vec = score;
    }
}

std::optional<EmailSummary> read_summary(const Row& r) {
    EmailSummary s;
    auto folder = r.text(2);
    auto uid = uid_from(r, 3);
    auto message_id = r.opt_text(4);
    auto from_addr = r.opt_text(5);
    auto from_name = r.opt_text(6);
    auto subject = r.opt_text(7);
    auto snippet = r.opt_text(8);
    auto received_at = r.opt_int64(9);
    auto seen = r.boolean(10);
    auto flagged = r.boolean(11);
    auto attachments = r.boolean(12);
    auto category = r.opt_text(13);
    auto kind = r.opt_text(14);
    auto in_reply_to = r.opt_text(15);
    auto refs = r.opt_text(16);
    auto thread_id = r.opt_text(17);
    if (!folder.ok() || !uid || !message_id.ok() || !from_addr.ok() || !from_name.ok() || !subject.ok() ||
        !snippet.ok() || !received_at.ok() || !seen.ok() || !flagged.ok() || !attachments.ok() || !category.ok() ||
        !kind.ok() || !in_reply_to.ok() || !refs.ok() || !thread_id.ok())
        return std::nullopt;
    s.folder = std::move(*folder);
    s.uid = *uid;
    s.message_id = std::move(*message_id);
    s.from_addr = std::move(*from_addr);
    s.from_name = std::move(*from_name);
    s.subject = std::move(*subject);
    s.snippet = std::move(*snippet);
    s.received_at = *received_at;
    s.seen = *seen;
    s.flagged = *flagged;
    s.has_attachments = *attachments;
    s.category = std::move(*category);
    s.kind = std::move(*kind);
    s.in_reply_to = std::move(*in_reply_to);
    s.references = db_parse_json_list(*refs);
    s.thread_id = std::move(*thread_id);
    return s;
}

struct RankedCandidate {
    std::size_t item;  // in the merge map
    float score;
};

struct FoundMail {
    std::string account_id;
    EmailSummary summary;
};

// The summaries of candidates [from, to) of `order`, by cache id.
Result<std::unordered_map<std::string, FoundMail>> read_summaries(Connection& c, const MergeMap& map,
                                                                     const std::vector<RankedCandidate>& order,
                                                                     std::size_t from, std::size_t to) {
    std::string sql =
        "SELECT id, account_id, folder, uid, message_id, from_addr, from_name, subject, snippet, received_at, seen, "
        "flagged, has_attachments, ";
    sql += kEffectiveCategorySql;
    sql += ", kind, in_reply_to, thread_refs, thread_id FROM emails_cache WHERE id IN (";
    std::vector<SqlParam> params;
    params.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) sql += ',';
        sql += '?';
        sql += std::to_string(i - from + 1);
        params.emplace_back(map.items()[order[i].item].first);
    }
    sql += ')';
    VELTA_ASSIGN_OR_RETURN(Statement st, c.prepare(sql));
    VELTA_TRY(st.bind(params));
    std::unordered_map<std::string, FoundMail> out;
    for (;;) {
        auto has = st.step();
        if (!has.ok() || !*has) break;
        auto id = st.row().text(0);
        auto account_id = st.row().text(1);
        if (!id.ok() || !account_id.ok()) continue;
        if (auto s = read_summary(st.row())) out.emplace(std::move(*id), FoundMail{std::move(*account_id), std::move(*s)});
    }
    return out;
}

}  // namespace

std::string search_fts_expression(std::string_view query) {
    std::string out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(query.data());
    const auto length = static_cast<std::int32_t>(query.size());
    std::int32_t i = 0;
    bool in_piece = false;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT_OR_FFFD(s, i, length, c);
        if (is_query_char(c)) {
            if (!in_piece) {
                if (!out.empty()) out += ' ';
                out += '"';
                in_piece = true;
            }
            out.append(query.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else if (in_piece) {
            out += "\"*";
            in_piece = false;
        }
    }
    if (in_piece) out += "\"*";
    return out;
}

Result<std::vector<SearchHit>> db_search_emails(Db& db, SearchRequest req, const RunBeside& beside) {
    const std::string query(trim_unicode_whitespace(req.query));
    if (query.empty()) return std::vector<SearchHit>{};
    // Without a letter or digit there is nothing to match by words; the
    // vector half still runs.
    const std::string expression = search_fts_expression(query);
    const std::uint32_t limit = std::clamp<std::uint32_t>(req.limit.value_or(kDefaultSearchLimit), 1, kMaxSearchLimit);
    const std::int64_t fetch = std::max<std::int64_t>(4 * std::int64_t{limit}, 40);
    return db.with_connection([&](Connection& c) {
        return with_deferred_transaction(c, [&]() -> Result<std::vector<SearchHit>> {
            // One read transaction for the whole search: each of its hundreds of
            // short statements would otherwise take and drop the journal's read
            // lock on its own (two system calls each), and all of them read one
            // snapshot.
            //
            // The vector half scans the in-memory copy beside the full-text
            // half, which keeps the connection meanwhile; the lock held here
            // keeps the writers of the copy out until both are done.
            VELTA_TRY(db_load_vector_index(db, c));
            VELTA_TRY(db_register_fts_rank(c));
            const VectorIndex& vectors = db.vector_index();
            const auto embedded = search::embed_text(query);
            // Two halves of the copy on two threads: unscoped, the scan of a
            // large copy takes longer than the full-text half of a word.
            auto scan = [&](std::size_t half) {
                return [&, half] {
                    return vectors.nearest(embedded, static_cast<std::size_t>(fetch), req.account_id, req.folder,
                                           {half, 2});
                };
            };
            SideJob<std::vector<VectorIndex::Neighbour>> first_half(beside, scan(0)), second_half(beside, scan(1));
            // An early return below still waits for the scans (their destructors).
            ScopeCheck in_scope{req, nullptr};
            if (req.account_id || req.folder) {
                VELTA_ASSIGN_OR_RETURN(in_scope.scope, db_search_scope(c, req.account_id, req.folder));
            }
            VELTA_ASSIGN_OR_RETURN(MailOfRowid mail, MailOfRowid::prepare(c, in_scope.by_row()));
            MergeMap map;
            if (!expression.empty()) VELTA_TRY(full_text_search(c, in_scope, expression, fetch, mail, map));
            vector_rows(in_scope,
                        VectorIndex::merge_nearest({first_half.join(), second_half.join()}, static_cast<std::size_t>(fetch)),
                        mail, map);
            if (map.empty()) return std::vector<SearchHit>{};
            std::vector<RankedCandidate> order;
            order.reserve(map.items().size());
            for (std::size_t i = 0; i < map.items().size(); ++i) {
                const Candidate& cand = map.items()[i].second;
                order.push_back({i, kFtsWeight * cand.fts.value_or(0.0f) + kVecWeight * cand.vec.value_or(0.0f)});
            }
            std::stable_sort(order.begin(), order.end(),
                             [](const RankedCandidate& a, const RankedCandidate& b) { return a.score > b.score; });
            // Summaries only for the kept hits: a candidate whose row cannot be
            // read gives its place to the next.
            std::vector<SearchHit> hits;
            hits.reserve(std::min<std::size_t>(limit, order.size()));
            for (std::size_t next = 0; hits.size() < limit && next < order.size();) {
                const std::size_t to = std::min(order.size(), next + (limit - hits.size()));
                VELTA_ASSIGN_OR_RETURN(auto summaries, read_summaries(c, map, order, next, to));
                for (; next < to; ++next) {
                    const auto& [id, cand] = map.items()[order[next].item];
                    auto it = summaries.find(id);
                    if (it == summaries.end()) continue;
                    SearchHit hit;
                    hit.summary = std::move(it->second.summary);
                    hit.account_id = std::move(it->second.account_id);
                    hit.score = order[next].score;
                    hit.matched_by =
                        cand.fts && cand.vec ? SearchMode::Both : cand.fts ? SearchMode::Fts : SearchMode::Vec;
                    hits.push_back(std::move(hit));
                }
            }
            return hits;
        });
    });
}

}  // namespace velta::storage
