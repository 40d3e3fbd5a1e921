#include "storage/db/search_query.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/unicode_trim.h"
#include "search/text_embedder.h"
#include "storage/db/categories.h"
#include "storage/db/search_index.h"
#include "storage/row_helpers.h"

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
    std::string account_id;
    std::string folder;
    std::uint32_t uid = 0;
    std::optional<float> fts;
    std::optional<float> vec;
};

// Keeps insertion order so that equal scores come out in a stable order.
class MergeMap {
public:
    Candidate& entry(std::string cache_id, const std::string& account, const std::string& folder,
                     std::uint32_t uid) {
        auto [it, inserted] = index_.try_emplace(cache_id, order_.size());
        if (inserted) order_.push_back({std::move(cache_id), Candidate{account, folder, uid, {}, {}}});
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

// Scopes up to this many mails are gathered into a set of search rowids
// first; larger ones are checked row by row, since most rows then pass.
constexpr std::int64_t kScopeSetLimit = 20000;

std::string scope_condition(const SearchRequest& req) {
    if (req.account_id && req.folder) return "c.account_id = ?1 AND c.folder = ?2";
    if (req.account_id) return "c.account_id = ?1";
    return "c.folder = ?1";
}

std::vector<SqlParam> scope_params(const SearchRequest& req) {
    std::vector<SqlParam> p;
    if (req.account_id) p.emplace_back(*req.account_id);
    if (req.folder) p.emplace_back(*req.folder);
    return p;
}

// The ranked rows of a scoped search: every match is ranked (as unscoped),
// and rows are taken best first until `fetch` of them lie in the scope, so
// the limit counts only mails in scope.
Result<std::vector<SearchRow>> scoped_full_text_rows(Connection& c, const SearchRequest& req,
                                                     const std::string& expression, std::int64_t fetch) {
    const std::string where = scope_condition(req);
    const auto params = scope_params(req);
    VELTA_ASSIGN_OR_RETURN(Statement count, c.prepare("SELECT COUNT(*) FROM emails_cache c WHERE " + where));
    VELTA_TRY(count.bind(params));
    VELTA_ASSIGN_OR_RETURN(bool has_count, count.step());
    const std::int64_t in_scope = has_count ? sqlite3_column_int64(count.raw(), 0) : 0;
    std::vector<SearchRow> rows;
    if (in_scope == 0) return rows;
    std::optional<std::unordered_set<std::int64_t>> scope;
    if (in_scope <= kScopeSetLimit) {
        scope.emplace();
        VELTA_ASSIGN_OR_RETURN(Statement st, c.prepare("SELECT m.rowid FROM emails_cache c JOIN emails_search_meta m ON "
                                                       "m.cache_id = c.id WHERE " + where));
        VELTA_TRY(st.bind(params));
        for (;;) {
            VELTA_ASSIGN_OR_RETURN(bool has, st.step());
            if (!has) break;
            scope->insert(sqlite3_column_int64(st.raw(), 0));
        }
    }
    VELTA_ASSIGN_OR_RETURN(Statement ranked,
                           c.prepare("SELECT rowid, rank FROM emails_fts WHERE emails_fts MATCH ?1 ORDER BY rank"));
    VELTA_TRY(ranked.bind({expression}));
    VELTA_ASSIGN_OR_RETURN(Statement mail, c.prepare("SELECT m.cache_id, c.account_id, c.folder, c.uid, ?2 FROM "
                                                     "emails_search_meta m JOIN emails_cache c ON c.id = m.cache_id "
                                                     "WHERE m.rowid = ?1"));
    while (static_cast<std::int64_t>(rows.size()) < fetch) {
        auto has = ranked.step();
        if (!has.ok() || !*has) break;
        const std::int64_t rowid = sqlite3_column_int64(ranked.raw(), 0);
        if (scope && !scope->count(rowid)) continue;
        auto rank = real_from(ranked.row(), 1);
        if (!rank) continue;
        mail.reset();
        VELTA_TRY(mail.bind({rowid, static_cast<double>(*rank)}));
        auto found = mail.step();
        if (!found.ok() || !*found) continue;
        if (auto row = read_search_row(mail.row(), 0, 1, 2, 3, 4); row && passes(req, *row)) rows.push_back(std::move(*row));
    }
    return rows;
}

Result<> full_text_search(Connection& c, const SearchRequest& req, const std::string& expression,
                          std::int64_t fetch, MergeMap& map) {
    std::vector<SearchRow> rows;
    if (req.account_id || req.folder) {
        VELTA_ASSIGN_OR_RETURN(rows, scoped_full_text_rows(c, req, expression, fetch));
    } else {
        VELTA_ASSIGN_OR_RETURN(
            Statement st,
            c.prepare("SELECT m.cache_id, c.account_id, c.folder, c.uid, fts.rank FROM ( SELECT rowid, rank FROM "
                      "emails_fts WHERE emails_fts MATCH ?1 ORDER BY rank LIMIT ?2 ) AS fts JOIN emails_search_meta m "
                      "ON m.rowid = fts.rowid JOIN emails_cache c ON c.id = m.cache_id"));
        VELTA_TRY(st.bind({expression, fetch}));
        for (;;) {
            auto has = st.step();
            if (!has.ok() || !*has) break;  // a refused expression ends the rows, not the search
            if (auto row = read_search_row(st.row(), 0, 1, 2, 3, 4)) rows.push_back(std::move(*row));
        }
    }
    if (rows.empty()) return ok();
    auto [lo, hi] = std::minmax_element(rows.begin(), rows.end(),
                                        [](const SearchRow& a, const SearchRow& b) { return a.value < b.value; });
    const float min = lo->value, max = hi->value;
    const float range = std::max(std::fabs(max - min), kSmallestRange);
    for (SearchRow& row : rows) {
        const float score = range > kSmallestRange ? (max - row.value) / range : 1.0f;
        map.entry(std::move(row.cache_id), row.account_id, row.folder, row.uid).fts = score;
    }
    return ok();
}

// Nearest neighbours in scope, from the in-memory copy of the vector table;
// the scope applies inside the scan, before the neighbour count.
Result<> vector_search(Db& db, Connection& c, const SearchRequest& req, std::string_view query, std::int64_t fetch,
                       MergeMap& map) {
    const auto embedding = search::embed_text(query);
    VELTA_TRY(db_load_vector_index(db, c));
    const auto neighbours =
        db.vector_index().nearest(embedding, static_cast<std::size_t>(fetch), req.account_id, req.folder);
    if (neighbours.empty()) return ok();
    VELTA_ASSIGN_OR_RETURN(Statement st, c.prepare("SELECT m.cache_id, c.account_id, c.folder, c.uid FROM "
                                                   "emails_search_meta m JOIN emails_cache c ON c.id = m.cache_id "
                                                   "WHERE m.rowid = ?1"));
    for (const auto& n : neighbours) {
        st.reset();
        VELTA_TRY(st.bind({n.rowid}));
        auto has = st.step();
        if (!has.ok() || !*has) continue;  // left the cache with its account
        auto cache_id = st.row().text(0);
        auto account = st.row().text(1);
        auto folder = st.row().text(2);
        auto uid = uid_from(st.row(), 3);
        if (!cache_id.ok() || !account.ok() || !folder.ok() || !uid) continue;
        SearchRow row{std::move(*cache_id), std::move(*account), std::move(*folder), *uid, n.distance};
        if (!passes(req, row)) continue;
        const float score = std::clamp(1.0f - row.value / 2.0f, 0.0f, 1.0f);
        map.entry(std::move(row.cache_id), row.account_id, row.folder, row.uid).vec = score;
    }
    return ok();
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

Result<std::unordered_map<std::string, EmailSummary>> read_summaries(Connection& c, const MergeMap& map) {
    std::string sql =
        "SELECT id, account_id, folder, uid, message_id, from_addr, from_name, subject, snippet, received_at, seen, "
        "flagged, has_attachments, ";
    sql += kEffectiveCategorySql;
    sql += ", kind, in_reply_to, thread_refs, thread_id FROM emails_cache WHERE id IN (";
    std::vector<SqlParam> params;
    params.reserve(map.items().size());
    for (std::size_t i = 0; i < map.items().size(); ++i) {
        if (i) sql += ',';
        sql += '?';
        sql += std::to_string(i + 1);
        params.emplace_back(map.items()[i].first);
    }
    sql += ')';
    VELTA_ASSIGN_OR_RETURN(Statement st, c.prepare(sql));
    VELTA_TRY(st.bind(params));
    std::unordered_map<std::string, EmailSummary> out;
    for (;;) {
        auto has = st.step();
        if (!has.ok() || !*has) break;
        auto id = st.row().text(0);
        if (!id.ok()) continue;
        if (auto s = read_summary(st.row())) out.emplace(std::move(*id), std::move(*s));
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

Result<std::vector<SearchHit>> db_search_emails(Db& db, SearchRequest req) {
    const std::string query(trim_unicode_whitespace(req.query));
    if (query.empty()) return std::vector<SearchHit>{};
    // Without a letter or digit there is nothing to match by words, and an
    // embedding of punctuation carries no meaning either.
    const std::string expression = search_fts_expression(query);
    if (expression.empty()) return std::vector<SearchHit>{};
    const std::uint32_t limit = std::clamp<std::uint32_t>(req.limit.value_or(kDefaultSearchLimit), 1, kMaxSearchLimit);
    const std::int64_t fetch = std::max<std::int64_t>(4 * std::int64_t{limit}, 40);
    return db.with_connection([&](Connection& c) -> Result<std::vector<SearchHit>> {
        MergeMap map;
        VELTA_TRY(full_text_search(c, req, expression, fetch, map));
        VELTA_TRY(vector_search(db, c, req, query, fetch, map));
        if (map.empty()) return std::vector<SearchHit>{};
        VELTA_ASSIGN_OR_RETURN(auto summaries, read_summaries(c, map));
        std::vector<SearchHit> hits;
        hits.reserve(map.items().size());
        for (const auto& [id, cand] : map.items()) {
            auto it = summaries.find(id);
            if (it == summaries.end()) continue;
            SearchHit hit;
            hit.summary = std::move(it->second);
            hit.account_id = cand.account_id;
            hit.score = kFtsWeight * cand.fts.value_or(0.0f) + kVecWeight * cand.vec.value_or(0.0f);
            hit.matched_by = cand.fts && cand.vec ? SearchMode::Both : cand.fts ? SearchMode::Fts : SearchMode::Vec;
            hits.push_back(std::move(hit));
        }
        std::stable_sort(hits.begin(), hits.end(),
                         [](const SearchHit& a, const SearchHit& b) { return a.score > b.score; });
        if (hits.size() > limit) hits.resize(limit);
        return hits;
    });
}

}  // namespace velta::storage
